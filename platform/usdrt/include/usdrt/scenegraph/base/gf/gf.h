// The runtime layer's value types in one include: vectors, matrices, quaternions and halves of
// its own (not the USD library's). Plain value types for any thread.
#pragma once

#include <usdrt/gf/half.h>
#include <usdrt/gf/matrix.h>
#include <usdrt/gf/quat.h>
#include <usdrt/gf/vec.h>
