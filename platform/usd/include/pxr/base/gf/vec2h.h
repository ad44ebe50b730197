// GfVec2h: a vector of 2 half components.
// Plain value type for any thread; element access is unchecked like the real vectors.
#pragma once

#include <pxr/base/gf/vecImpl.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfVec2h = Gf_Vec<GfHalf, 2>;

PXR_NAMESPACE_CLOSE_SCOPE
