// The runtime layer's math and array types: the same types as the USD stage's, so values pass
// between the two layers unchanged. Plain value types for any thread.
#pragma once

#include <pxr/base/gf/half.h>
#include <pxr/base/gf/matrix2d.h>
#include <pxr/base/gf/matrix3d.h>
#include <pxr/base/gf/matrix4d.h>
#include <pxr/base/gf/quatd.h>
#include <pxr/base/gf/quatf.h>
#include <pxr/base/gf/quath.h>
#include <pxr/base/gf/vec2d.h>
#include <pxr/base/gf/vec2f.h>
#include <pxr/base/gf/vec2h.h>
#include <pxr/base/gf/vec2i.h>
#include <pxr/base/gf/vec3d.h>
#include <pxr/base/gf/vec3f.h>
#include <pxr/base/gf/vec3h.h>
#include <pxr/base/gf/vec3i.h>
#include <pxr/base/gf/vec4d.h>
#include <pxr/base/gf/vec4f.h>
#include <pxr/base/gf/vec4h.h>
#include <pxr/base/gf/vec4i.h>
#include <pxr/base/vt/array.h>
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
