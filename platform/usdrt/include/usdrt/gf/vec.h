// usdrt::GfVec2/3/4 of f, d, h, i (omni::math::linalg::vec2/3/4 over base_vec<T, N>): the
// runtime layer's fixed-size vectors, plain arrays of their components. Plain value types, any
// thread. Follows the platform's vectors (defaulted construction leaving components unset, one
// explicit fill value, all components, element access, equality, `dimension`); leaves out their
// arithmetic and geometry.
#pragma once

#include <cstddef>
#include <type_traits>

#include <usdrt/gf/half.h>

namespace omni {
namespace math {
namespace linalg {

template <typename T, size_t N>
class base_vec {
  public:
    using ScalarType = T;
    static constexpr size_t dimension = N;

    base_vec() = default;
    explicit constexpr base_vec(T value) : v{} {
        for (size_t i = 0; i < N; ++i) {
            v[i] = value;
        }
    }
    template <typename... Components,
              typename = std::enable_if_t<sizeof...(Components) == N && (N > 1)>>
    constexpr base_vec(Components... components) : v{static_cast<T>(components)...} {}

    T& operator[](size_t i) { return v[i]; }
    const T& operator[](size_t i) const { return v[i]; }
    T* data() { return v; }
    const T* data() const { return v; }
    T* GetArray() { return v; }
    const T* GetArray() const { return v; }

    bool operator==(const base_vec& other) const {
        for (size_t i = 0; i < N; ++i) {
            if (!(v[i] == other.v[i])) {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const base_vec& other) const { return !(*this == other); }

  protected:
    T v[N];  // unset by the defaulted constructor, as documented
};

template <typename T>
class vec2 : public base_vec<T, 2> {
  public:
    using base_type = base_vec<T, 2>;
    vec2() = default;
    vec2(const base_type& other) : base_type(other) {}
    constexpr vec2(T x, T y) : base_type(x, y) {}
    explicit constexpr vec2(T value) : base_type(value) {}
};

template <typename T>
class vec3 : public base_vec<T, 3> {
  public:
    using base_type = base_vec<T, 3>;
    vec3() = default;
    vec3(const base_type& other) : base_type(other) {}
    constexpr vec3(T x, T y, T z) : base_type(x, y, z) {}
    explicit constexpr vec3(T value) : base_type(value) {}
    void Set(T x, T y, T z) {
        this->v[0] = x;
        this->v[1] = y;
        this->v[2] = z;
    }
};

template <typename T>
class vec4 : public base_vec<T, 4> {
  public:
    using base_type = base_vec<T, 4>;
    vec4() = default;
    vec4(const base_type& other) : base_type(other) {}
    constexpr vec4(T x, T y, T z, T w) : base_type(x, y, z, w) {}
    explicit constexpr vec4(T value) : base_type(value) {}
};

}  // namespace linalg
}  // namespace math
}  // namespace omni

namespace usdrt {

using GfVec2f = omni::math::linalg::vec2<float>;
using GfVec3f = omni::math::linalg::vec3<float>;
using GfVec4f = omni::math::linalg::vec4<float>;
using GfVec2d = omni::math::linalg::vec2<double>;
using GfVec3d = omni::math::linalg::vec3<double>;
using GfVec4d = omni::math::linalg::vec4<double>;
using GfVec2h = omni::math::linalg::vec2<GfHalf>;
using GfVec3h = omni::math::linalg::vec3<GfHalf>;
using GfVec4h = omni::math::linalg::vec4<GfHalf>;
using GfVec2i = omni::math::linalg::vec2<int>;
using GfVec3i = omni::math::linalg::vec3<int>;
using GfVec4i = omni::math::linalg::vec4<int>;

}  // namespace usdrt
