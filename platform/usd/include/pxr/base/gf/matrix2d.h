// GfMatrix2d: a 2x2 double matrix, row-major, for row vectors (v * M).
// Plain value type for any thread; element access is unchecked like the real matrices.
#pragma once

#include <pxr/base/gf/matrixImpl.h>
#include <pxr/base/gf/vec2d.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfMatrix2d = Gf_Matrixd<2>;

PXR_NAMESPACE_CLOSE_SCOPE
