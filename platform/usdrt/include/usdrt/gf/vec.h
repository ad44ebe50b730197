// usdrt::GfVec2/3/4 of f, d, h, i: the runtime layer's fixed-size vectors, plain arrays of their
// components. Plain value types, any thread. Follows the platform's vectors (construction from
// components, element access, equality, `dimension`); leaves out their arithmetic.
#pragma once

#include <cstddef>
#include <type_traits>

#include <usdrt/gf/half.h>

namespace usdrt {

template <typename T, size_t N>
class GfVec {
  public:
    using ScalarType = T;
    static constexpr size_t dimension = N;

    GfVec() = default;
    template <typename... Components,
              typename = std::enable_if_t<sizeof...(Components) == N && (N > 1)>>
    GfVec(Components... components) : _data{static_cast<T>(components)...} {}
    explicit GfVec(T value) {
        for (size_t i = 0; i < N; ++i) {
            _data[i] = value;
        }
    }

    T& operator[](size_t i) { return _data[i]; }
    const T& operator[](size_t i) const { return _data[i]; }
    T* data() { return _data; }
    const T* data() const { return _data; }

    bool operator==(const GfVec& other) const {
        for (size_t i = 0; i < N; ++i) {
            if (!(_data[i] == other._data[i])) {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const GfVec& other) const { return !(*this == other); }

  private:
    T _data[N] = {};
};

using GfVec2f = GfVec<float, 2>;
using GfVec3f = GfVec<float, 3>;
using GfVec4f = GfVec<float, 4>;
using GfVec2d = GfVec<double, 2>;
using GfVec3d = GfVec<double, 3>;
using GfVec4d = GfVec<double, 4>;
using GfVec2h = GfVec<GfHalf, 2>;
using GfVec3h = GfVec<GfHalf, 3>;
using GfVec4h = GfVec<GfHalf, 4>;
using GfVec2i = GfVec<int, 2>;
using GfVec3i = GfVec<int, 3>;
using GfVec4i = GfVec<int, 4>;

}  // namespace usdrt
