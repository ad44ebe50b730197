// GfVec3d: a vector of 3 double components.
// Plain value type for any thread; element access is unchecked like the real vectors.
#pragma once

#include <pxr/base/gf/vecImpl.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfVec3d = Gf_Vec<double, 3>;

PXR_NAMESPACE_CLOSE_SCOPE
