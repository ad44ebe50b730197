// GfVec3h: a vector of 3 half components.
// Plain value type for any thread; element access is unchecked like the real vectors.
#pragma once

#include <pxr/base/gf/vecImpl.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfVec3h = Gf_Vec<GfHalf, 3>;

PXR_NAMESPACE_CLOSE_SCOPE
