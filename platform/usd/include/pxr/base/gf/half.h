// GfHalf: the 16-bit floating point type of stage values (Imath's half).
// A plain value type; any thread; conversions never fail (out-of-range values become infinity).
#pragma once

#include <Imath/half.h>

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

using GfHalf = Imath::half;

PXR_NAMESPACE_CLOSE_SCOPE
