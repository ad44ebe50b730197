// Gf_Matrixd: the template behind GfMatrix2d/3d/4d (each declared in its own header): square
// double matrices, row-major, row vectors (v * M), as in USD.
// Plain value types for any thread; element access is unchecked like the real matrices.
#pragma once

#include <cstddef>
#include <ostream>
#include <type_traits>
#include <vector>

#include <pxr/base/gf/traits.h>
#include <pxr/base/gf/vecImpl.h>

PXR_NAMESPACE_OPEN_SCOPE

template <size_t N>
class Gf_Matrixd {
  public:
    using ScalarType = double;
    static constexpr size_t numRows = N;
    static constexpr size_t numColumns = N;

    Gf_Matrixd() : _m{} {}
    // The diagonal set to s, everything else 0: GfMatrix4d(1) is the identity.
    explicit Gf_Matrixd(double s) : _m{} { SetDiagonal(s); }
    // One argument per entry, row by row.
    template <typename... Args,
              typename = std::enable_if_t<sizeof...(Args) == N * N &&
                                          (std::is_arithmetic_v<std::decay_t<Args>> && ...)>>
    Gf_Matrixd(Args... args) {
        const double values[] = {static_cast<double>(args)...};
        for (size_t i = 0; i < N * N; ++i) {
            _m[i / N][i % N] = values[i];
        }
    }
    // Rows of numbers; entries beyond N are ignored, missing ones come from the identity.
    explicit Gf_Matrixd(const std::vector<std::vector<double>>& rows) : _m{} {
        SetDiagonal(1.0);
        for (size_t r = 0; r < N && r < rows.size(); ++r) {
            for (size_t c = 0; c < N && c < rows[r].size(); ++c) {
                _m[r][c] = rows[r][c];
            }
        }
    }

    Gf_Matrixd& SetIdentity() { return SetDiagonal(1.0); }
    Gf_Matrixd& SetDiagonal(double s) {
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = 0; c < N; ++c) {
                _m[r][c] = r == c ? s : 0.0;
            }
        }
        return *this;
    }
    Gf_Vec<double, N> GetRow(size_t r) const { return Gf_Vec<double, N>(_m[r]); }
    void SetRow(size_t r, const Gf_Vec<double, N>& v) {
        for (size_t c = 0; c < N; ++c) {
            _m[r][c] = v[c];
        }
    }

    double* operator[](size_t r) { return _m[r]; }
    const double* operator[](size_t r) const { return _m[r]; }
    double* data() { return &_m[0][0]; }
    const double* data() const { return &_m[0][0]; }
    const double* GetArray() const { return &_m[0][0]; }

    Gf_Matrixd operator*(const Gf_Matrixd& other) const {
        Gf_Matrixd result;
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = 0; c < N; ++c) {
                double sum = 0;
                for (size_t k = 0; k < N; ++k) {
                    sum += _m[r][k] * other._m[k][c];
                }
                result._m[r][c] = sum;
            }
        }
        return result;
    }
    bool operator==(const Gf_Matrixd& other) const {
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = 0; c < N; ++c) {
                if (!(_m[r][c] == other._m[r][c])) {
                    return false;
                }
            }
        }
        return true;
    }
    bool operator!=(const Gf_Matrixd& other) const { return !(*this == other); }

  private:
    double _m[N][N];
};

template <size_t N>
struct GfIsGfMatrix<Gf_Matrixd<N>> {
    static const bool value = true;
};

template <size_t N>
std::ostream& operator<<(std::ostream& out, const Gf_Matrixd<N>& m) {
    out << "( ";
    for (size_t r = 0; r < N; ++r) {
        out << (r ? ", (" : "(");
        for (size_t c = 0; c < N; ++c) {
            out << (c ? ", " : "") << m[r][c];
        }
        out << ')';
    }
    return out << " )";
}

PXR_NAMESPACE_CLOSE_SCOPE
