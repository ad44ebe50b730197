// The runtime layer's math and array types: the same types as the USD stage's (equal layout),
// so values pass between the two layers unchanged. Plain value types for any thread.
#pragma once

#include <pxr/base/gf/half.h>
#include <pxr/base/gf/matrix.h>
#include <pxr/base/gf/quat.h>
#include <pxr/base/gf/vec.h>
#include <pxr/base/vt/value.h>

namespace usdrt {

using pxr::GfHalf;
using pxr::GfMatrix2d;
using pxr::GfMatrix3d;
using pxr::GfMatrix4d;
using pxr::GfQuatd;
using pxr::GfQuatf;
using pxr::GfQuath;
using pxr::GfVec2d;
using pxr::GfVec2f;
using pxr::GfVec2h;
using pxr::GfVec2i;
using pxr::GfVec3d;
using pxr::GfVec3f;
using pxr::GfVec3h;
using pxr::GfVec3i;
using pxr::GfVec4d;
using pxr::GfVec4f;
using pxr::GfVec4h;
using pxr::GfVec4i;
using pxr::VtArray;

}  // namespace usdrt
