// usdrt::GfMatrix2d/3d/4d and 2f/3f/4f (omni::math::linalg::matrix2/3/4 over base_matrix<T, N>):
// the runtime layer's square matrices, row by row in a plain array. Plain value types, any
// thread. Follows the platform's matrices (defaulted construction leaving entries unset, all
// entries row by row, row access, identity, equality; the scalar constructor is the base's and
// explicit, so the sized matrices have none); leaves out their arithmetic.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include <usdrt/gf/vec.h>

namespace omni {
namespace math {
namespace linalg {

template <typename T, size_t N>
class base_matrix {
  public:
    using ScalarType = T;
    static constexpr size_t numRows = N;
    static constexpr size_t numColumns = N;

    base_matrix() = default;
    explicit base_matrix(const T m[N][N]) { std::memcpy(v, m, sizeof v); }
    explicit base_matrix(T scalar) { SetDiagonal(scalar); }
    explicit base_matrix(const base_vec<T, N>& diagonal) {
        SetZero();
        for (size_t i = 0; i < N; ++i) {
            v[i][i] = diagonal[i];
        }
    }

    base_matrix& SetDiagonal(T diagonal) {
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = 0; c < N; ++c) {
                v[r][c] = r == c ? diagonal : T(0);
            }
        }
        return *this;
    }
    base_matrix& SetIdentity() { return SetDiagonal(T(1)); }
    base_matrix& SetZero() { return SetDiagonal(T(0)); }

    T* operator[](size_t row) { return v[row]; }
    const T* operator[](size_t row) const { return v[row]; }
    T* data() { return &v[0][0]; }
    const T* data() const { return &v[0][0]; }

    bool operator==(const base_matrix& other) const {
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = 0; c < N; ++c) {
                if (!(v[r][c] == other.v[r][c])) {
                    return false;
                }
            }
        }
        return true;
    }
    bool operator!=(const base_matrix& other) const { return !(*this == other); }

  protected:
    // Every entry, row by row: rows lie in memory that way, so one copy.
    template <typename... Entries>
    void SetEntries(Entries... entries) {
        const T values[N * N] = {static_cast<T>(entries)...};
        std::memcpy(v, values, sizeof values);
    }

    T v[N][N];  // unset by the defaulted constructor, as documented
};

template <typename T>
class matrix2 : public base_matrix<T, 2> {
  public:
    using base_type = base_matrix<T, 2>;
    matrix2() = default;
    matrix2(const base_type& other) : base_type(other) {}
    matrix2(T v00, T v01, T v10, T v11) { this->SetEntries(v00, v01, v10, v11); }
};

template <typename T>
class matrix3 : public base_matrix<T, 3> {
  public:
    using base_type = base_matrix<T, 3>;
    matrix3() = default;
    matrix3(const base_type& other) : base_type(other) {}
    matrix3(T v00, T v01, T v02, T v10, T v11, T v12, T v20, T v21, T v22) {
        this->SetEntries(v00, v01, v02, v10, v11, v12, v20, v21, v22);
    }
};

template <typename T>
class matrix4 : public base_matrix<T, 4> {
  public:
    using base_type = base_matrix<T, 4>;
    matrix4() = default;
    matrix4(const base_type& other) : base_type(other) {}
    matrix4(T v00, T v01, T v02, T v03, T v10, T v11, T v12, T v13, T v20, T v21, T v22, T v23,
            T v30, T v31, T v32, T v33) {
        this->SetEntries(v00, v01, v02, v03, v10, v11, v12, v13, v20, v21, v22, v23, v30, v31, v32,
                         v33);
    }
};

}  // namespace linalg
}  // namespace math
}  // namespace omni

namespace usdrt {

using GfMatrix2d = omni::math::linalg::matrix2<double>;
using GfMatrix3d = omni::math::linalg::matrix3<double>;
using GfMatrix4d = omni::math::linalg::matrix4<double>;
using GfMatrix2f = omni::math::linalg::matrix2<float>;
using GfMatrix3f = omni::math::linalg::matrix3<float>;
using GfMatrix4f = omni::math::linalg::matrix4<float>;

}  // namespace usdrt
