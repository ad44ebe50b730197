// Type traits telling Gf vector, matrix and quaternion types apart, for generic code.
// Compile-time only; no state, no failure modes.
#pragma once

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

template <typename T>
struct GfIsGfVec {
    static const bool value = false;
};

template <typename T>
struct GfIsGfMatrix {
    static const bool value = false;
};

template <typename T>
struct GfIsGfQuat {
    static const bool value = false;
};

PXR_NAMESPACE_CLOSE_SCOPE
