// GfQuath: a quaternion of half parts, imaginary part stored first.
// Plain value type for any thread; no failure modes.
#pragma once

#include <pxr/base/gf/quatImpl.h>
#include <pxr/base/gf/vec3h.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfQuath = Gf_Quat<GfHalf>;

PXR_NAMESPACE_CLOSE_SCOPE
