// usdrt::SdfValueTypeName: an attribute's type as the runtime layer spells it. Read-only tables;
// any thread. An unsupported or empty type spells "". Follows the platform's spelling and
// storage sizes; leaves out the type's role and dimension queries.
//
// Spelling (GetAsString): the base type, the component count when above 1, "[]" for arrays,
// then for role types a blank and the role in parentheses. From the USD names:
//   bool uchar int uint int64 uint64 half float double     -> the same text
//   timecode string token asset                            -> the same text
//   int2..4 half2..4 float2..4 double2..4                  -> the same text
//   matrix2d matrix3d matrix4d quath quatf quatd           -> the same text
//   color3f -> "float3 (color)"   color3d -> "double3 (color)"   color4h -> "half4 (color)"
//   point3f -> "float3 (position)"   normal3f -> "float3 (normal)"   vector3f -> "float3 (vector)"
//   texCoord2f -> "float2 (texCoord)"   texCoord3d -> "double3 (texCoord)"
//   frame4d -> "matrix4d (frame)"
//   arrays: "float[]", "token[]", "matrix4d[]", "float3[] (color)", "float3[] (position)"
// Storage size (bytes a fixed-size value occupies): bool/uchar 1, half 2, int/uint/float 4,
// int64/uint64/double/timecode/token 8, vectors count x element, matrixNd 8*N*N,
// quaternions 4 x element; string and asset hold their text's bytes; arrays are not stored.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include <omni/fabric/Token.h>
#include <pxr/usd/sdf/valueTypeName.h>

namespace usdrt {

struct Rt_Type;

class SdfValueTypeName {
  public:
    SdfValueTypeName() = default;
    // The runtime view of a USD value type.
    SdfValueTypeName(const pxr::SdfValueTypeName& usdType);
    explicit SdfValueTypeName(const Rt_Type* type) : _type(type) {}

    std::string GetAsString() const;
    omni::fabric::Token GetAsToken() const { return omni::fabric::Token(GetAsString()); }
    bool IsArray() const;
    // Bytes of one fixed-size value; 0 for text and array types.
    size_t GetStorageSize() const;
    pxr::SdfValueTypeName GetUsdType() const;

    explicit operator bool() const { return _type != nullptr; }
    bool operator==(const SdfValueTypeName& other) const { return _type == other._type; }
    bool operator!=(const SdfValueTypeName& other) const { return _type != other._type; }
    const Rt_Type* _GetType() const { return _type; }

  private:
    const Rt_Type* _type = nullptr;
};

inline std::ostream& operator<<(std::ostream& out, const SdfValueTypeName& type) {
    return out << type.GetAsString();
}

}  // namespace usdrt
