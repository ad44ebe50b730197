/*
 * Turns text values into typed values on runtime-layer attributes, and writes position matrices
 * into a prim's world-matrix attribute. TypedValueWriter::write finds the attribute's type name in
 * a fixed table and keeps the result in its _type/_kind memo, so a run of attributes with the same
 * type skips the lookup. writeValue then switches on that kind and parses the text with the shared
 * string helpers. A parse failure leaves the attribute unset and the exception reaches the caller.
 * writePosition parses a 16-number matrix and may scale it by the parent's world scale. It then
 * sets it on the attribute the caller passes, or creates that attribute and hands it back through
 * the pointer.
 */
#include <quorvel/connector/TypedValueWriter.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <quorvel/connector/AttributesHelper.h>
#include <quorvel/connector/UsdAttributesHelper.h>
#include <quorvel/connector/UsdInclude.h>

namespace QuorvelOmniverseConnector {

namespace {

// How a value text is parsed and stored, chosen by the attribute's type name.
enum class ValueKind {
    // The writer's memo stores these as int. Enumerators count up from 0, so none can equal the
    // negative kKindUnknown or kNotWritten.
    Bool,
    Int,
    UChar,
    UInt,
    Int64,
    UInt64,
    Float,
    Double,
    Half,
    TimeCode,
    String,
    Asset,
    Token,
    Double2,
    Float2,
    Half2,
    Int2,
    Double3,
    Float3,
    Half3,
    Int3,
    Double4,
    Float4,
    Half4,
    Int4,
    Matrix2d,
    Matrix3d,
    Matrix4d,
    Quatd,
    Quatf,
    Quath,
};

// The runtime layer's type names whose values are written, compared as type names (their
// text is not for comparing). Role types (color3f, ...) and arrays are not written.
const std::vector<std::pair<usdrt::SdfValueTypeName, ValueKind>>& valueKinds() {
    // Built once on the first call and scanned in order by write. A type name not listed here
    // makes write return false without touching the attribute.
    static const std::vector<std::pair<usdrt::SdfValueTypeName, ValueKind>> kinds = {
        {usdrt::SdfValueTypeNames->Bool, ValueKind::Bool},
        {usdrt::SdfValueTypeNames->Int, ValueKind::Int},
        {usdrt::SdfValueTypeNames->UChar, ValueKind::UChar},
        {usdrt::SdfValueTypeNames->UInt, ValueKind::UInt},
        {usdrt::SdfValueTypeNames->Int64, ValueKind::Int64},
        {usdrt::SdfValueTypeNames->UInt64, ValueKind::UInt64},
        {usdrt::SdfValueTypeNames->Float, ValueKind::Float},
        {usdrt::SdfValueTypeNames->Double, ValueKind::Double},
        {usdrt::SdfValueTypeNames->Half, ValueKind::Half},
        {usdrt::SdfValueTypeNames->TimeCode, ValueKind::TimeCode},
        {usdrt::SdfValueTypeNames->String, ValueKind::String},
        {usdrt::SdfValueTypeNames->Asset, ValueKind::Asset},
        {usdrt::SdfValueTypeNames->Token, ValueKind::Token},
        {usdrt::SdfValueTypeNames->Double2, ValueKind::Double2},
        {usdrt::SdfValueTypeNames->Float2, ValueKind::Float2},
        {usdrt::SdfValueTypeNames->Half2, ValueKind::Half2},
        {usdrt::SdfValueTypeNames->Int2, ValueKind::Int2},
        {usdrt::SdfValueTypeNames->Double3, ValueKind::Double3},
        {usdrt::SdfValueTypeNames->Float3, ValueKind::Float3},
        {usdrt::SdfValueTypeNames->Half3, ValueKind::Half3},
        {usdrt::SdfValueTypeNames->Int3, ValueKind::Int3},
        {usdrt::SdfValueTypeNames->Double4, ValueKind::Double4},
        {usdrt::SdfValueTypeNames->Float4, ValueKind::Float4},
        {usdrt::SdfValueTypeNames->Half4, ValueKind::Half4},
        {usdrt::SdfValueTypeNames->Int4, ValueKind::Int4},
        {usdrt::SdfValueTypeNames->Matrix2d, ValueKind::Matrix2d},
        {usdrt::SdfValueTypeNames->Matrix3d, ValueKind::Matrix3d},
        {usdrt::SdfValueTypeNames->Matrix4d, ValueKind::Matrix4d},
        {usdrt::SdfValueTypeNames->Quatd, ValueKind::Quatd},
        {usdrt::SdfValueTypeNames->Quatf, ValueKind::Quatf},
        {usdrt::SdfValueTypeNames->Quath, ValueKind::Quath},
    };
    return kinds;
}

// Default value for the world-matrix attribute that writePosition creates. The parsed matrix is
// set right after, so this identity is only the creation default.
usdrt::GfMatrix4d identity() {
    usdrt::GfMatrix4d matrix;
    matrix.SetIdentity();
    return matrix;
}

// The write memo's kind before a type is known, and for a type whose values are not written.
constexpr int kKindUnknown = -1;
// Both markers are negative so they cannot collide with a ValueKind cast to int.
constexpr int kNotWritten = -2;

// Values are parsed into the USD library's types and written as the runtime layer's own.
usdrt::GfHalf toHalf(double value) {
    // GfHalf is built here from a float, so each double component is narrowed to float first and
    // then to half precision.
    return usdrt::GfHalf(static_cast<float>(value));
}

// Truncates toward zero. A number outside int (or NaN) has no int value: converting it would be
// undefined, so it is refused like an out-of-range int text.
int toInt(double value) {
    // NaN fails both comparisons, so it is refused too. For example, -2147483648.7 passes and
    // truncates to INT_MIN, 2147483647.9 gives INT_MAX, and 2147483648.0 throws.
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        throw std::out_of_range("int vector component out of range: " + std::to_string(value));
    }
    return static_cast<int>(value);
}

// Copies component by component through convert. Source::dimension sets the count, so each call
// pairs a parsed double vector with a target vector of the same size (2, 3 or 4).
template <typename Vec, typename Source, typename Convert>
Vec convertVector(const Source& source, Convert convert) {
    Vec result;
    for (size_t i = 0; i < Source::dimension; ++i) {
        result[i] = convert(source[i]);
    }
    return result;
}

// Asks the text helper for N*N numbers (4, 9 or 16) and reshapes them with vecToMatrix before
// copying element by element into the Gf matrix.
template <typename Matrix, size_t N>
Matrix stringToMatrix(std::string& text) {
    const int dimension = static_cast<int>(N);
    std::vector<double> list = stringToDoubleVector(text, dimension * dimension);
    const std::vector<std::vector<double>> rows = vecToMatrix(list, dimension);
    Matrix matrix;
    for (size_t r = 0; r < N; ++r) {
        for (size_t c = 0; c < N; ++c) {
            matrix[r][c] = rows[r][c];
        }
    }
    return matrix;
}

// Quaternion texts list the real part first; checked access raises std::out_of_range when the
// list failed, as for the vector types.
template <typename Quat, typename Convert>
Quat stringToQuat(std::string& text, Convert convert) {
    const std::vector<double> list = stringToDoubleVector(text, 4);
    // Each component goes through convert, so Quath narrows via toHalf just as the Half vectors
    // do.
    return Quat(convert(list.at(0)), convert(list.at(1)), convert(list.at(2)), convert(list.at(3)));
}

// Each parse helper may throw (std::invalid_argument, std::out_of_range), and the exception
// propagates out of write before Set is called.
void writeValue(usdrt::UsdAttribute& attribute, ValueKind kind, std::string& value) {
    const auto asFloat = [](double v) { return static_cast<float>(v); };
    const auto asDouble = [](double v) { return v; };
    switch (kind) {
        case ValueKind::Bool:
            // Only the exact text "true" writes true; "True", "1" or any other text writes false.
            attribute.Set(value == "true");
            break;
        case ValueKind::Int:
            // std::stoi reads the leading number and ignores the rest, so "12abc" writes 12, while
            // text with no leading number throws std::invalid_argument.
            attribute.Set(static_cast<int32_t>(std::stoi(value)));
            break;
        case ValueKind::UChar:
            attribute.Set(static_cast<uint8_t>(std::stoul(value)));
            break;
        case ValueKind::UInt:
            attribute.Set(static_cast<uint32_t>(std::stoul(value)));
            break;
        case ValueKind::Int64:
            attribute.Set(static_cast<int64_t>(std::stol(value)));
            break;
        case ValueKind::UInt64:
            attribute.Set(static_cast<uint64_t>(std::stoull(value)));
            break;
        case ValueKind::Float:
            attribute.Set(std::stof(value));
            break;
        case ValueKind::Double:
            attribute.Set(textToDouble(value));
            break;
        case ValueKind::Half:
            attribute.Set(usdrt::GfHalf(std::stof(value)));
            break;
        case ValueKind::TimeCode:
            attribute.Set(textToDouble(value));  // a time code is its double
            break;
        case ValueKind::String:
            attribute.Set(value);
            break;
        case ValueKind::Asset:
            attribute.Set(usdrt::SdfAssetPath(value));
            break;
        case ValueKind::Token:
            // Counted: the attribute holds the value's text until the next value replaces it.
            attribute.Set(usdrt::TfToken(value));
            break;
        case ValueKind::Double2:
            // Every vector kind is parsed as a double vector of its dimension and then converted
            // per component to the attribute's element type.
            attribute.Set(convertVector<usdrt::GfVec2d>(stringToGfVec2d(value), asDouble));
            break;
        case ValueKind::Float2:
            attribute.Set(convertVector<usdrt::GfVec2f>(stringToGfVec2d(value), asFloat));
            break;
        case ValueKind::Half2:
            attribute.Set(convertVector<usdrt::GfVec2h>(stringToGfVec2d(value), toHalf));
            break;
        case ValueKind::Int2:
            // Integer vectors truncate each component toward zero through toInt, so components 1.9
            // and -2.7 become 1 and -2, and an out-of-range component throws.
            attribute.Set(convertVector<usdrt::GfVec2i>(stringToGfVec2d(value), toInt));
            break;
        case ValueKind::Double3:
            attribute.Set(convertVector<usdrt::GfVec3d>(stringToGfVec3d(value), asDouble));
            break;
        case ValueKind::Float3:
            attribute.Set(convertVector<usdrt::GfVec3f>(stringToGfVec3d(value), asFloat));
            break;
        case ValueKind::Half3:
            attribute.Set(convertVector<usdrt::GfVec3h>(stringToGfVec3d(value), toHalf));
            break;
        case ValueKind::Int3:
            attribute.Set(convertVector<usdrt::GfVec3i>(stringToGfVec3d(value), toInt));
            break;
        case ValueKind::Double4:
            attribute.Set(convertVector<usdrt::GfVec4d>(stringToGfVec4d(value), asDouble));
            break;
        case ValueKind::Float4:
            attribute.Set(convertVector<usdrt::GfVec4f>(stringToGfVec4d(value), asFloat));
            break;
        case ValueKind::Half4:
            attribute.Set(convertVector<usdrt::GfVec4h>(stringToGfVec4d(value), toHalf));
            break;
        case ValueKind::Int4:
            attribute.Set(convertVector<usdrt::GfVec4i>(stringToGfVec4d(value), toInt));
            break;
        case ValueKind::Matrix2d:
            // Only double-precision matrices are in the table, so no narrowing step is needed
            // here.
            attribute.Set(stringToMatrix<usdrt::GfMatrix2d, 2>(value));
            break;
        case ValueKind::Matrix3d:
            attribute.Set(stringToMatrix<usdrt::GfMatrix3d, 3>(value));
            break;
        case ValueKind::Matrix4d:
            attribute.Set(stringToMatrix<usdrt::GfMatrix4d, 4>(value));
            break;
        case ValueKind::Quatd:
            attribute.Set(stringToQuat<usdrt::GfQuatd>(value, asDouble));
            break;
        case ValueKind::Quatf:
            attribute.Set(stringToQuat<usdrt::GfQuatf>(value, asFloat));
            break;
        case ValueKind::Quath:
            attribute.Set(stringToQuat<usdrt::GfQuath>(value, toHalf));
            break;
    }
}

}  // namespace

// The memo is reset only when nothing is known yet or the attribute's type differs from the last
// one. For example, a run of Float attributes scans the table once and keeps _kind at 6. An
// unlisted type is remembered as kNotWritten, so repeated calls with it return false without
// scanning again.
bool TypedValueWriter::write(usdrt::UsdAttribute& attribute, std::string_view value) {
    const usdrt::SdfValueTypeName type = attribute.GetTypeName();
    if (_kind == kKindUnknown || type != _type) {
        _type = type;
        // Set before the scan so that a miss leaves the type marked as not written instead of
        // keeping the previous kind.
        _kind = kNotWritten;
        for (const auto& [name, kind] : valueKinds()) {
            if (name == type) {
                _kind = static_cast<int>(kind);
                break;
            }
        }
    }
    if (_kind == kNotWritten) {
        return false;
    }
    // Copies into the member string because writeValue needs a mutable std::string. Once it has
    // grown, the buffer is reused across calls.
    _text.assign(value);
    writeValue(attribute, static_cast<ValueKind>(_kind), _text);
    return true;
}

// Does nothing when the text is classed as Ignored. Otherwise it always writes the full 4x4
// matrix, creating the attribute on demand.
void TypedValueWriter::writePosition(const usdrt::UsdPrim& prim, std::string_view value,
                                     usdrt::UsdAttribute* worldMatrix) {
    std::array<double, 16> m{};
    const PositionKind kind = stringToPositionMatrix(value, m);
    if (kind == PositionKind::Ignored) {
        return;
    }
    // The 16 numbers go to GfMatrix4d in order, so m[0..3] form row 0 and m[12..15] form row 3.
    usdrt::GfMatrix4d matrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                             m[11], m[12], m[13], m[14], m[15]);
    // For a world matrix, rows 0 to 2 are multiplied by the parent's world scale, after the
    // parent's world transform is refreshed from USD. For example, a parent scale (2, 1, 1)
    // doubles every entry of row 0. With no valid parent, or no readable scale, the matrix is
    // written as parsed.
    if (kind == PositionKind::WorldMatrix) {
        const usdrt::UsdPrim parent = prim.GetParent();
        if (parent.IsValid()) {
            usdrt::RtXformable parentXform(parent);
            parentXform.SetWorldXformFromUsd();
            usdrt::GfVec3f scale;
            if (parentXform.GetWorldScaleAttr().Get(&scale)) {
                for (int row = 0; row < 3; ++row) {
                    for (int column = 0; column < 4; ++column) {
                        matrix[row][column] *= static_cast<double>(scale[row]);
                    }
                }
            }
        }
    }
    // A valid attribute from an earlier call is reused, which skips creation.
    if (worldMatrix && worldMatrix->IsValid()) {
        worldMatrix->Set(matrix);
        return;
    }
    usdrt::UsdAttribute attribute =
        usdrt::RtXformable(prim).CreateFabricHierarchyWorldMatrixAttr(identity());
    attribute.Set(matrix);
    if (worldMatrix) {
        *worldMatrix = std::move(attribute);
    }
}

}  // namespace QuorvelOmniverseConnector
