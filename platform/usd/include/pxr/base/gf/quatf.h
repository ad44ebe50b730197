// GfQuatf: a quaternion of float parts, imaginary part stored first.
// Plain value type for any thread; no failure modes.
#pragma once

#include <pxr/base/gf/quatImpl.h>
#include <pxr/base/gf/vec3f.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfQuatf = Gf_Quat<float>;

PXR_NAMESPACE_CLOSE_SCOPE
