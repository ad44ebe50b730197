// usdrt::GfHalf (omni::math::linalg::half): the runtime layer's 16-bit floating point number
// (IEEE 754 binary16 bits). Plain value type, any thread. Follows the platform's half (implicit
// from float, explicit from double and int and explicit back to float, double and int, its bits,
// comparisons); leaves out its arithmetic and limits.
#pragma once

#include <cstdint>
#include <cstring>

namespace omni {
namespace math {
namespace linalg {

class half {
  public:
    half() = default;
    half(float value) : _bits(FromFloat(value)) {}
    explicit half(double value) : _bits(FromFloat(static_cast<float>(value))) {}
    explicit half(int value) : _bits(FromFloat(static_cast<float>(value))) {}
    explicit operator float() const { return ToFloat(_bits); }
    explicit operator double() const { return static_cast<double>(ToFloat(_bits)); }
    explicit operator int() const { return static_cast<int>(ToFloat(_bits)); }

    uint16_t& bits() { return _bits; }
    uint16_t bits() const { return _bits; }

    bool operator==(const half& other) const { return _bits == other._bits; }
    bool operator!=(const half& other) const { return _bits != other._bits; }
    bool operator<(const half& other) const { return ToFloat(_bits) < ToFloat(other._bits); }

  private:
    // Rounds to nearest even; too large values become infinity, NaN stays NaN.
    static uint16_t FromFloat(float value) {
        uint32_t f = 0;
        std::memcpy(&f, &value, sizeof f);
        const uint16_t sign = static_cast<uint16_t>((f >> 16) & 0x8000u);
        const uint32_t magnitude = f & 0x7fffffffu;
        if (magnitude >= 0x7f800000u) {  // infinity or NaN
            return static_cast<uint16_t>(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u));
        }
        if (magnitude >= 0x477ff000u) {  // rounds to above the largest half
            return static_cast<uint16_t>(sign | 0x7c00u);
        }
        if (magnitude < 0x38800000u) {  // below the smallest normal half: subnormal or zero
            if (magnitude < 0x33000000u) {
                return sign;
            }
            const uint32_t exponent = magnitude >> 23;
            const uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
            const uint32_t shift = 126 - exponent;
            uint32_t half = mantissa >> shift;
            const uint32_t rest = mantissa & ((1u << shift) - 1u);
            const uint32_t halfway = 1u << (shift - 1);
            if (rest > halfway || (rest == halfway && (half & 1u))) {
                ++half;
            }
            return static_cast<uint16_t>(sign | half);
        }
        uint32_t half = ((magnitude - 0x38000000u) >> 13);
        const uint32_t rest = magnitude & 0x1fffu;
        if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
            ++half;
        }
        return static_cast<uint16_t>(sign | half);
    }
    static float ToFloat(uint16_t h) {
        const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
        uint32_t exponent = (h >> 10) & 0x1fu;
        uint32_t mantissa = h & 0x3ffu;
        uint32_t f = 0;
        if (exponent == 0x1fu) {
            f = sign | 0x7f800000u | (mantissa << 13);
        } else if (exponent != 0) {
            f = sign | ((exponent + 112) << 23) | (mantissa << 13);
        } else if (mantissa != 0) {
            exponent = 113;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            f = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
        } else {
            f = sign;
        }
        float value = 0;
        std::memcpy(&value, &f, sizeof value);
        return value;
    }

    uint16_t _bits;  // unset by the defaulted constructor, as documented
};

inline float halfToFloat(half value) {
    return static_cast<float>(value);
}
inline half floatToHalf(float value) {
    return half(value);
}

}  // namespace linalg
}  // namespace math
}  // namespace omni

namespace usdrt {
using GfHalf = omni::math::linalg::half;
}  // namespace usdrt
