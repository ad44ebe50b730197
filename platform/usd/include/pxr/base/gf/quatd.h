// GfQuatd: a quaternion of double parts, imaginary part stored first.
// Plain value type for any thread; no failure modes.
#pragma once

#include <pxr/base/gf/quatImpl.h>
#include <pxr/base/gf/vec3d.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfQuatd = Gf_Quat<double>;

PXR_NAMESPACE_CLOSE_SCOPE
