// GfVec2d: a vector of 2 double components.
// Plain value type for any thread; element access is unchecked like the real vectors.
#pragma once

#include <pxr/base/gf/vecImpl.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfVec2d = Gf_Vec<double, 2>;

PXR_NAMESPACE_CLOSE_SCOPE
