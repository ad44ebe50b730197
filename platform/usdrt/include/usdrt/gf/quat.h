// usdrt::GfQuath/f/d: the runtime layer's quaternions, imaginary parts first and the real part
// last in a plain array. Plain value types, any thread. Follows the platform's quaternions
// (construction from real and imaginary parts, their access, identity, equality); leaves out
// their arithmetic.
#pragma once

#include <usdrt/gf/half.h>
#include <usdrt/gf/vec.h>

namespace usdrt {

template <typename T>
class GfQuat {
  public:
    using ScalarType = T;

    GfQuat() = default;
    explicit GfQuat(T real) : _imaginary(T(0), T(0), T(0)), _real(real) {}
    GfQuat(T real, T i, T j, T k) : _imaginary(i, j, k), _real(real) {}
    GfQuat(T real, const GfVec<T, 3>& imaginary) : _imaginary(imaginary), _real(real) {}

    static GfQuat GetIdentity() { return GfQuat(T(1)); }
    T GetReal() const { return _real; }
    const GfVec<T, 3>& GetImaginary() const { return _imaginary; }
    void SetReal(T real) { _real = real; }
    void SetImaginary(const GfVec<T, 3>& imaginary) { _imaginary = imaginary; }

    bool operator==(const GfQuat& other) const {
        return _real == other._real && _imaginary == other._imaginary;
    }
    bool operator!=(const GfQuat& other) const { return !(*this == other); }

  private:
    GfVec<T, 3> _imaginary;
    T _real = T(0);
};

using GfQuath = GfQuat<GfHalf>;
using GfQuatf = GfQuat<float>;
using GfQuatd = GfQuat<double>;

}  // namespace usdrt
