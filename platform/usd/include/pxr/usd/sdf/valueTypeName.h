// SdfValueTypeName: the value type of an attribute ("float3", "color3f", "token[]"), the table
// SdfValueTypeNames->Float3 etc., and SdfSchema::FindType by name. Any thread; read-only tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <typeinfo>

#include <pxr/base/gf/matrix.h>
#include <pxr/base/gf/quat.h>
#include <pxr/base/gf/vec.h>
#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/types.h>

PXR_NAMESPACE_OPEN_SCOPE

// Every scalar value type: X(table member, C++ type, name in .usda text, role).
// Each has an array type too: member with "Array" appended, VtArray<C++ type>, name with "[]".
#define SDF_FOR_EACH_SCALAR_VALUE_TYPE(X)                     \
    X(Bool, bool, "bool", "")                                 \
    X(UChar, uint8_t, "uchar", "")                            \
    X(Int, int, "int", "")                                    \
    X(UInt, uint32_t, "uint", "")                             \
    X(Int64, int64_t, "int64", "")                            \
    X(UInt64, uint64_t, "uint64", "")                         \
    X(Half, GfHalf, "half", "")                               \
    X(Float, float, "float", "")                              \
    X(Double, double, "double", "")                           \
    X(TimeCode, SdfTimeCode, "timecode", "")                  \
    X(String, std::string, "string", "")                      \
    X(Token, TfToken, "token", "")                            \
    X(Asset, SdfAssetPath, "asset", "")                       \
    X(Int2, GfVec2i, "int2", "")                              \
    X(Int3, GfVec3i, "int3", "")                              \
    X(Int4, GfVec4i, "int4", "")                              \
    X(Half2, GfVec2h, "half2", "")                            \
    X(Half3, GfVec3h, "half3", "")                            \
    X(Half4, GfVec4h, "half4", "")                            \
    X(Float2, GfVec2f, "float2", "")                          \
    X(Float3, GfVec3f, "float3", "")                          \
    X(Float4, GfVec4f, "float4", "")                          \
    X(Double2, GfVec2d, "double2", "")                        \
    X(Double3, GfVec3d, "double3", "")                        \
    X(Double4, GfVec4d, "double4", "")                        \
    X(Point3h, GfVec3h, "point3h", "Point")                   \
    X(Point3f, GfVec3f, "point3f", "Point")                   \
    X(Point3d, GfVec3d, "point3d", "Point")                   \
    X(Vector3h, GfVec3h, "vector3h", "Vector")                \
    X(Vector3f, GfVec3f, "vector3f", "Vector")                \
    X(Vector3d, GfVec3d, "vector3d", "Vector")                \
    X(Normal3h, GfVec3h, "normal3h", "Normal")                \
    X(Normal3f, GfVec3f, "normal3f", "Normal")                \
    X(Normal3d, GfVec3d, "normal3d", "Normal")                \
    X(Color3h, GfVec3h, "color3h", "Color")                   \
    X(Color3f, GfVec3f, "color3f", "Color")                   \
    X(Color3d, GfVec3d, "color3d", "Color")                   \
    X(Color4h, GfVec4h, "color4h", "Color")                   \
    X(Color4f, GfVec4f, "color4f", "Color")                   \
    X(Color4d, GfVec4d, "color4d", "Color")                   \
    X(TexCoord2h, GfVec2h, "texCoord2h", "TextureCoordinate") \
    X(TexCoord2f, GfVec2f, "texCoord2f", "TextureCoordinate") \
    X(TexCoord2d, GfVec2d, "texCoord2d", "TextureCoordinate") \
    X(TexCoord3h, GfVec3h, "texCoord3h", "TextureCoordinate") \
    X(TexCoord3f, GfVec3f, "texCoord3f", "TextureCoordinate") \
    X(TexCoord3d, GfVec3d, "texCoord3d", "TextureCoordinate") \
    X(Quath, GfQuath, "quath", "")                            \
    X(Quatf, GfQuatf, "quatf", "")                            \
    X(Quatd, GfQuatd, "quatd", "")                            \
    X(Matrix2d, GfMatrix2d, "matrix2d", "")                   \
    X(Matrix3d, GfMatrix3d, "matrix3d", "")                   \
    X(Matrix4d, GfMatrix4d, "matrix4d", "")                   \
    X(Frame4d, GfMatrix4d, "frame4d", "Frame")

struct Sdf_ValueTypeImpl;

class SdfValueTypeName {
  public:
    // The invalid type name: converts to false, spelled "".
    SdfValueTypeName();
    explicit SdfValueTypeName(const Sdf_ValueTypeImpl* impl) : _impl(impl) {}

    TfToken GetAsToken() const;
    std::string GetAsString() const { return GetAsToken().GetString(); }
    // "Color", "Point", ... or the empty token.
    TfToken GetRole() const;
    bool IsArray() const;
    bool IsScalar() const { return !IsArray(); }
    SdfValueTypeName GetScalarType() const;
    SdfValueTypeName GetArrayType() const;
    // The C++ type that values of this type hold (GfVec3f for color3f; VtArray<float> for float[]).
    const std::type_info& GetCppType() const;
    // Whether the value holds exactly that C++ type.
    bool IsValueOfType(const VtValue& value) const;

    explicit operator bool() const;
    bool operator==(const SdfValueTypeName& other) const { return _impl == other._impl; }
    bool operator!=(const SdfValueTypeName& other) const { return _impl != other._impl; }
    bool operator==(const std::string& name) const { return GetAsString() == name; }
    bool operator==(const TfToken& name) const { return GetAsToken() == name; }

    size_t GetHash() const { return std::hash<const void*>()(_impl); }
    const Sdf_ValueTypeImpl* _GetImpl() const { return _impl; }

  private:
    const Sdf_ValueTypeImpl* _impl;
};

inline std::ostream& operator<<(std::ostream& out, const SdfValueTypeName& type) {
    return out << type.GetAsString();
}

struct Sdf_ValueTypeNamesType {
#define SDF_DECLARE_VALUE_TYPE_MEMBER(name, cppType, text, role) \
    SdfValueTypeName name;                                       \
    SdfValueTypeName name##Array;
    SDF_FOR_EACH_SCALAR_VALUE_TYPE(SDF_DECLARE_VALUE_TYPE_MEMBER)
#undef SDF_DECLARE_VALUE_TYPE_MEMBER
};

// SdfValueTypeNames->Float3: built on first use, so static initialisers may use it.
class Sdf_ValueTypeNamesAccessor {
  public:
    const Sdf_ValueTypeNamesType* operator->() const;
};
inline constexpr Sdf_ValueTypeNamesAccessor SdfValueTypeNames{};

class SdfSchema {
  public:
    static const SdfSchema& GetInstance();
    // The type of that .usda name ("float3", "token[]"); the invalid type name when unknown.
    SdfValueTypeName FindType(const std::string& name) const;
    SdfValueTypeName FindType(const TfToken& name) const { return FindType(name.GetString()); }
};

PXR_NAMESPACE_CLOSE_SCOPE
