// GfMatrix4d: a 4x4 double matrix, row-major, for row vectors (v * M).
// Plain value type for any thread; element access is unchecked like the real matrices.
#pragma once

#include <pxr/base/gf/matrixImpl.h>
#include <pxr/base/gf/vec4d.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfMatrix4d = Gf_Matrixd<4>;

PXR_NAMESPACE_CLOSE_SCOPE
