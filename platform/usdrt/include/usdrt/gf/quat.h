// usdrt::GfQuath/f/d (omni::math::linalg::quat<T>): the runtime layer's quaternions, imaginary
// parts first and the real part last in a plain array. Plain value types, any thread. Follows
// the platform's quaternions (defaulted construction leaving parts unset, construction real part
// first, access to the parts, identity, equality); leaves out their arithmetic.
#pragma once

#include <usdrt/gf/half.h>
#include <usdrt/gf/vec.h>

namespace omni {
namespace math {
namespace linalg {

template <typename T>
class quat {
  public:
    using ScalarType = T;

    quat() = default;
    explicit constexpr quat(T real) : v{T(0), T(0), T(0), real} {}
    constexpr quat(T real, T i, T j, T k) : v{i, j, k, real} {}
    constexpr quat(T real, vec3<T> imaginary) : v{imaginary[0], imaginary[1], imaginary[2], real} {}

    static quat GetIdentity() { return quat(T(1)); }
    T GetReal() const { return v[3]; }
    void SetReal(T real) { v[3] = real; }
    vec3<T> GetImaginary() const { return vec3<T>(v[0], v[1], v[2]); }
    void SetImaginary(const vec3<T>& imaginary) {
        v[0] = imaginary[0];
        v[1] = imaginary[1];
        v[2] = imaginary[2];
    }

    bool operator==(const quat& other) const {
        return v[0] == other.v[0] && v[1] == other.v[1] && v[2] == other.v[2] && v[3] == other.v[3];
    }
    bool operator!=(const quat& other) const { return !(*this == other); }

  private:
    T v[4];  // i, j, k, real; unset by the defaulted constructor, as documented
};

}  // namespace linalg
}  // namespace math
}  // namespace omni

namespace usdrt {

using GfQuath = omni::math::linalg::quat<GfHalf>;
using GfQuatf = omni::math::linalg::quat<float>;
using GfQuatd = omni::math::linalg::quat<double>;

}  // namespace usdrt
