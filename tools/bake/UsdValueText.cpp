/*
 * Turns a VtValue into .usda value text: format tries each known held type in turn and the first
 * match sets the type name and text, with vectors, matrices and quaternions built from the scalar
 * and number helpers. Numbers come from std::to_chars in its shortest round-trip form, with NaN
 * spelled "nan".
 */
#include "UsdValueText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace QuorvelOmniverseConnector {

namespace {

template <typename T>
std::string scalar(const T& value) {
    // Chosen at compile time: float and double through number, half widened to float first,
    // integer types through std::to_string.
    if constexpr (std::is_same_v<T, float>) {
        return UsdValueText::number(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return UsdValueText::number(value);
    } else if constexpr (std::is_same_v<T, GfHalf>) {
        return UsdValueText::number(static_cast<float>(value));
    } else {
        return std::to_string(value);
    }
}

template <typename Vec>
std::string vector(const Vec& value, size_t size) {
    std::string text = "(";
    for (size_t i = 0; i < size; ++i) {
        // Example: GfVec3f(1, 2.5, 3) gives "(1, 2.5, 3)".
        text += (i ? ", " : "") + scalar(value[i]);
    }
    return text + ")";
}

template <typename Matrix>
std::string matrix(const Matrix& value, size_t size) {
    // Example: a 2x2 identity gives "( (1, 0), (0, 1) )".
    std::string text = "( ";
    for (size_t r = 0; r < size; ++r) {
        text += r ? ", (" : "(";
        for (size_t c = 0; c < size; ++c) {
            text += (c ? ", " : "") + UsdValueText::number(value[r][c]);
        }
        text += ")";
    }
    return text + " )";
}

template <typename Quat>
std::string quaternion(const Quat& value) {
    const auto& im = value.GetImaginary();
    // Real part first, then the imaginary parts: real 1 with imaginary (0, 0, 0) gives "(1, 0, 0,
    // 0)".
    return "(" + scalar(value.GetReal()) + ", " + scalar(im[0]) + ", " + scalar(im[1]) + ", " +
           scalar(im[2]) + ")";
}

}  // namespace

std::string UsdValueText::number(double value) {
    // Checked first so NaN always reads "nan", whatever its sign; infinities pass on to to_chars.
    if (std::isnan(value)) {
        return "nan";
    }
    char buffer[64];
    // With no precision given, to_chars writes the shortest text that reads back to the same
    // double, and 64 bytes hold any such text.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string UsdValueText::number(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    char buffer[64];
    // Shortest for float precision: 0.1f gives "0.1", not the longer digits the same value needs
    // as a double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string UsdValueText::quoted(const std::string& text) {
    // Only these five characters are escaped; every other byte is copied as it is.
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// IsHolding matches only the exact held type, so each value fits at most one row; when none fits,
// false is returned and text and type are left unchanged.
bool UsdValueText::format(const VtValue& value, std::string& text, std::string& type) {
    // One row per held C++ type: its .usda name and how its text is made.
#define QV_VALUE_TEXT(cppType, usdaName, expression)      \
    if (value.IsHolding<cppType>()) {                     \
        const cppType& v = value.UncheckedGet<cppType>(); \
        type = usdaName;                                  \
        text = expression;                                \
        return true;                                      \
    }
    // TinyUSDZ, the web viewers' reader, reads no time samples of bool or uchar: those go out
    // as int (0 and 1 for bool), which every reader takes.
    QV_VALUE_TEXT(bool, "int", v ? "1" : "0")
    QV_VALUE_TEXT(uint8_t, "int", std::to_string(static_cast<unsigned>(v)))
    QV_VALUE_TEXT(int, "int", std::to_string(v))
    QV_VALUE_TEXT(uint32_t, "uint", std::to_string(v))
    QV_VALUE_TEXT(int64_t, "int64", std::to_string(v))
    QV_VALUE_TEXT(uint64_t, "uint64", std::to_string(v))
    QV_VALUE_TEXT(GfHalf, "half", number(static_cast<float>(v)))
    QV_VALUE_TEXT(float, "float", number(v))
    QV_VALUE_TEXT(double, "double", number(v))
    QV_VALUE_TEXT(std::string, "string", quoted(v))
    QV_VALUE_TEXT(TfToken, "token", quoted(v.GetString()))
    QV_VALUE_TEXT(GfVec2i, "int2", vector(v, 2))
    QV_VALUE_TEXT(GfVec3i, "int3", vector(v, 3))
    QV_VALUE_TEXT(GfVec4i, "int4", vector(v, 4))
    QV_VALUE_TEXT(GfVec2h, "half2", vector(v, 2))
    QV_VALUE_TEXT(GfVec3h, "half3", vector(v, 3))
    QV_VALUE_TEXT(GfVec4h, "half4", vector(v, 4))
    QV_VALUE_TEXT(GfVec2f, "float2", vector(v, 2))
    QV_VALUE_TEXT(GfVec3f, "float3", vector(v, 3))
    QV_VALUE_TEXT(GfVec4f, "float4", vector(v, 4))
    QV_VALUE_TEXT(GfVec2d, "double2", vector(v, 2))
    QV_VALUE_TEXT(GfVec3d, "double3", vector(v, 3))
    QV_VALUE_TEXT(GfVec4d, "double4", vector(v, 4))
    QV_VALUE_TEXT(GfMatrix2d, "matrix2d", matrix(v, 2))
    QV_VALUE_TEXT(GfMatrix3d, "matrix3d", matrix(v, 3))
    QV_VALUE_TEXT(GfMatrix4d, "matrix4d", matrix(v, 4))
    QV_VALUE_TEXT(GfQuath, "quath", quaternion(v))
    QV_VALUE_TEXT(GfQuatf, "quatf", quaternion(v))
    QV_VALUE_TEXT(GfQuatd, "quatd", quaternion(v))
#undef QV_VALUE_TEXT
    return false;
}

}  // namespace QuorvelOmniverseConnector
