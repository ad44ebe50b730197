// GfVec4i: a vector of 4 int components.
// Plain value type for any thread; element access is unchecked like the real vectors.
#pragma once

#include <pxr/base/gf/vecImpl.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfVec4i = Gf_Vec<int, 4>;

PXR_NAMESPACE_CLOSE_SCOPE
