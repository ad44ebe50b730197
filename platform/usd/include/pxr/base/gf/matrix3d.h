// GfMatrix3d: a 3x3 double matrix, row-major, for row vectors (v * M).
// Plain value type for any thread; element access is unchecked like the real matrices.
#pragma once

#include <pxr/base/gf/matrixImpl.h>
#include <pxr/base/gf/vec3d.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfMatrix3d = Gf_Matrixd<3>;

PXR_NAMESPACE_CLOSE_SCOPE
