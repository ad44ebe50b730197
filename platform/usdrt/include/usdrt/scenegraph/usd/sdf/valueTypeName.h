// usdrt::SdfValueTypeName: an attribute's type as the runtime layer names it, over a Fabric type
// (base type, component count, array depth, role). Plain value; any thread. Follows the
// platform's constructors (from a Fabric type or its parts, none from the USD library's type
// names), comparison and the array/scalar queries; GetAsString's text is this layer's own and
// not for comparing (compare with the SdfValueTypeNames members, usdrt/scenegraph/usd/sdf/types.h).
//
// GetAsString spells a type the runtime layer stores as its base type, the component count when
// above 1, "[]" for arrays, then for role types a blank and the role in parentheses:
//   bool uchar int uint int64 uint64 half float double timecode string token asset
//   int2..4 half2..4 float2..4 double2..4 matrix2d matrix3d matrix4d quath quatf quatd
//   color3f -> "float3 (color)"   point3f -> "float3 (position)"   normal3f -> "float3 (normal)"
//   vector3f -> "float3 (vector)"   texCoord2f -> "float2 (texCoord)"   frame4d -> "matrix4d
//   (frame)" arrays: "float[]", "token[]", "float3[] (color)"; any other type: "".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <omni/fabric/Type.h>
#include <pxr/usd/sdf/valueTypeName.h>
#include <usdrt/scenegraph/base/tf/token.h>

namespace usdrt {

using omni::fabric::AttributeRole;
using omni::fabric::BaseDataType;

class SdfValueTypeName {
  public:
    SdfValueTypeName() = default;
    SdfValueTypeName(const omni::fabric::Type& type) : _type(type) {}
    constexpr SdfValueTypeName(BaseDataType baseType, uint8_t componentCount = 1,
                               uint8_t arrayDepth = 0, AttributeRole role = AttributeRole::eNone)
        : _type(baseType, componentCount, arrayDepth, role) {}

    operator omni::fabric::TypeC() const { return _type; }
    omni::fabric::TypeC GetAsTypeC() const { return _type; }
    // Not for comparison: compare the type names themselves.
    TfToken GetAsToken() const { return TfToken(GetAsString()); }
    std::string GetAsString() const;

    bool IsArray() const { return _type.arrayDepth > _ScalarDepth(); }
    bool IsScalar() const { return !IsArray(); }
    SdfValueTypeName GetArrayType() const {
        omni::fabric::Type array = _type;
        array.arrayDepth = static_cast<uint8_t>(_ScalarDepth() + 1);
        return SdfValueTypeName(array);
    }
    SdfValueTypeName GetScalarType() const {
        omni::fabric::Type scalar = _type;
        scalar.arrayDepth = _ScalarDepth();
        return SdfValueTypeName(scalar);
    }

    bool operator==(const SdfValueTypeName& other) const { return _type == other._type; }
    bool operator!=(const SdfValueTypeName& other) const { return _type != other._type; }

    // Inside the runtime layer: the Fabric type, and the bytes one fixed-size value of the type
    // occupies in the runtime store (0 for text, arrays and types it does not store).
    const omni::fabric::Type& _GetFabricType() const { return _type; }
    size_t _GetStorageSize() const;
    // Inside the platform stand-ins: the USD library's type name of the same values.
    pxr::SdfValueTypeName _GetUsdType() const;

  private:
    // Text is an array of characters in Fabric: its scalar is one level deep.
    uint8_t _ScalarDepth() const { return _type.role == AttributeRole::eText ? 1 : 0; }

    omni::fabric::Type _type;
};

inline std::ostream& operator<<(std::ostream& out, const SdfValueTypeName& type) {
    return out << type.GetAsString();
}

}  // namespace usdrt
