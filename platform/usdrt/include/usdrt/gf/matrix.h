// usdrt::GfMatrix2d/3d/4d: the runtime layer's square matrices of doubles, row by row in a plain
// array. Plain value types, any thread. Follows the platform's matrices (construction from a
// diagonal value or all entries, row access, identity, equality); leaves out their arithmetic.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace usdrt {

template <size_t N>
class GfMatrixNd {
  public:
    using ScalarType = double;
    static constexpr size_t numRows = N;
    static constexpr size_t numColumns = N;

    GfMatrixNd() = default;
    // The diagonal matrix with `diagonal` on the diagonal (1.0: the identity).
    explicit GfMatrixNd(double diagonal) { SetDiagonal(diagonal); }
    // Every entry, row by row.
    template <typename... Entries, typename = std::enable_if_t<sizeof...(Entries) == N * N>>
    GfMatrixNd(Entries... entries) {
        // Row by row is how the rows lie in memory: one copy.
        const double values[N * N] = {static_cast<double>(entries)...};
        std::memcpy(_data, values, sizeof values);
    }

    GfMatrixNd& SetDiagonal(double diagonal) {
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = 0; c < N; ++c) {
                _data[r][c] = r == c ? diagonal : 0.0;
            }
        }
        return *this;
    }
    GfMatrixNd& SetIdentity() { return SetDiagonal(1.0); }

    double* operator[](size_t row) { return _data[row]; }
    const double* operator[](size_t row) const { return _data[row]; }
    double* data() { return &_data[0][0]; }
    const double* data() const { return &_data[0][0]; }

    bool operator==(const GfMatrixNd& other) const {
        for (size_t r = 0; r < N; ++r) {
            for (size_t c = 0; c < N; ++c) {
                if (!(_data[r][c] == other._data[r][c])) {
                    return false;
                }
            }
        }
        return true;
    }
    bool operator!=(const GfMatrixNd& other) const { return !(*this == other); }

  private:
    double _data[N][N] = {};
};

using GfMatrix2d = GfMatrixNd<2>;
using GfMatrix3d = GfMatrixNd<3>;
using GfMatrix4d = GfMatrixNd<4>;

}  // namespace usdrt
