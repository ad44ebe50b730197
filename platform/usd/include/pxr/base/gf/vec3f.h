// GfVec3f: a vector of 3 float components.
// Plain value type for any thread; element access is unchecked like the real vectors.
#pragma once

#include <pxr/base/gf/vecImpl.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfVec3f = Gf_Vec<float, 3>;

PXR_NAMESPACE_CLOSE_SCOPE
