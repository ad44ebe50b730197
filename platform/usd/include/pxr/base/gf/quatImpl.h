// Gf_Quat: the template behind GfQuatd/f/h (each declared in its own header): quaternions stored
// imaginary part first, real part last (the stage's layout).
// Plain value types for any thread; no failure modes.
#pragma once

#include <ostream>

#include <pxr/base/gf/traits.h>
#include <pxr/base/gf/vecImpl.h>

PXR_NAMESPACE_OPEN_SCOPE

template <typename T>
class Gf_Quat {
  public:
    using ScalarType = T;
    using ImaginaryType = Gf_Vec<T, 3>;

    Gf_Quat() : _imaginary(), _real() {}
    explicit Gf_Quat(T real) : _imaginary(), _real(real) {}
    Gf_Quat(T real, T i, T j, T k) : _imaginary(i, j, k), _real(real) {}
    Gf_Quat(T real, const ImaginaryType& imaginary) : _imaginary(imaginary), _real(real) {}

    static Gf_Quat GetIdentity() { return Gf_Quat(T(1.0f)); }
    T GetReal() const { return _real; }
    void SetReal(T real) { _real = real; }
    const ImaginaryType& GetImaginary() const { return _imaginary; }
    void SetImaginary(const ImaginaryType& imaginary) { _imaginary = imaginary; }

    bool operator==(const Gf_Quat& other) const {
        return _real == other._real && _imaginary == other._imaginary;
    }
    bool operator!=(const Gf_Quat& other) const { return !(*this == other); }

  private:
    ImaginaryType _imaginary;
    T _real;
};

template <typename T>
struct GfIsGfQuat<Gf_Quat<T>> {
    static const bool value = true;
};

// Written real part first, as in .usda text.
template <typename T>
std::ostream& operator<<(std::ostream& out, const Gf_Quat<T>& q) {
    const auto& im = q.GetImaginary();
    return out << '(' << static_cast<double>(q.GetReal()) << ", " << static_cast<double>(im[0])
               << ", " << static_cast<double>(im[1]) << ", " << static_cast<double>(im[2]) << ')';
}

PXR_NAMESPACE_CLOSE_SCOPE
