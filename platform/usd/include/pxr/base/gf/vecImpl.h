// Gf_Vec: the template behind GfVec2/3/4 of double, float, half and int (each declared in its own
// header, vec3f.h and so on); fixed-size vectors laid out as plain arrays.
// Plain value types for any thread; element access is unchecked like the real vectors.
#pragma once

#include <cmath>
#include <cstddef>
#include <ostream>
#include <type_traits>

#include <pxr/base/gf/half.h>
#include <pxr/base/gf/traits.h>

PXR_NAMESPACE_OPEN_SCOPE

template <typename T, size_t N>
class Gf_Vec {
  public:
    using ScalarType = T;
    static constexpr size_t dimension = N;

    Gf_Vec() : _data{} {}
    explicit Gf_Vec(T fill) {
        for (size_t i = 0; i < N; ++i) {
            _data[i] = fill;
        }
    }
    // One argument per component: GfVec3f(1, 2, 3).
    template <typename... Args,
              typename = std::enable_if_t<sizeof...(Args) == N && (N > 1) &&
                                          (std::is_convertible_v<Args, T> && ...)>>
    Gf_Vec(Args... args) : _data{static_cast<T>(args)...} {}
    // Converts between element types (GfVec3f from GfVec3d), like the real explicit constructors.
    template <typename U, typename = std::enable_if_t<!std::is_same_v<U, T>>>
    explicit Gf_Vec(const Gf_Vec<U, N>& other) {
        for (size_t i = 0; i < N; ++i) {
            _data[i] = static_cast<T>(static_cast<double>(other[i]));
        }
    }
    explicit Gf_Vec(const T* values) {
        for (size_t i = 0; i < N; ++i) {
            _data[i] = values[i];
        }
    }

    T& operator[](size_t i) { return _data[i]; }
    const T& operator[](size_t i) const { return _data[i]; }
    T* data() { return _data; }
    const T* data() const { return _data; }
    const T* GetArray() const { return _data; }

    bool operator==(const Gf_Vec& other) const {
        for (size_t i = 0; i < N; ++i) {
            if (!(_data[i] == other._data[i])) {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const Gf_Vec& other) const { return !(*this == other); }

    Gf_Vec operator+(const Gf_Vec& other) const {
        Gf_Vec result;
        for (size_t i = 0; i < N; ++i) {
            result[i] = static_cast<T>(_data[i] + other._data[i]);
        }
        return result;
    }
    Gf_Vec operator-(const Gf_Vec& other) const {
        Gf_Vec result;
        for (size_t i = 0; i < N; ++i) {
            result[i] = static_cast<T>(_data[i] - other._data[i]);
        }
        return result;
    }
    Gf_Vec operator*(double s) const {
        Gf_Vec result;
        for (size_t i = 0; i < N; ++i) {
            result[i] = static_cast<T>(static_cast<double>(_data[i]) * s);
        }
        return result;
    }
    double GetLength() const {
        double sum = 0;
        for (size_t i = 0; i < N; ++i) {
            const double v = static_cast<double>(_data[i]);
            sum += v * v;
        }
        return std::sqrt(sum);
    }

  private:
    T _data[N];
};

template <typename T, size_t N>
struct GfIsGfVec<Gf_Vec<T, N>> {
    static const bool value = true;
};

template <typename T, size_t N>
std::ostream& operator<<(std::ostream& out, const Gf_Vec<T, N>& v) {
    out << '(';
    for (size_t i = 0; i < N; ++i) {
        out << (i ? ", " : "") << static_cast<double>(v[i]);
    }
    return out << ')';
}

PXR_NAMESPACE_CLOSE_SCOPE
