// Basic types of scene description: specifiers, variability, and the table of value types
// (SdfValueTypeNames->Float3 ...). Plain values and read-only tables for any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <pxr/base/gf/half.h>
#include <pxr/base/gf/matrix2d.h>
#include <pxr/base/gf/matrix3d.h>
#include <pxr/base/gf/matrix4d.h>
#include <pxr/base/gf/quatd.h>
#include <pxr/base/gf/quatf.h>
#include <pxr/base/gf/quath.h>
#include <pxr/base/gf/vec2d.h>
#include <pxr/base/gf/vec2f.h>
#include <pxr/base/gf/vec2h.h>
#include <pxr/base/gf/vec2i.h>
#include <pxr/base/gf/vec3d.h>
#include <pxr/base/gf/vec3f.h>
#include <pxr/base/gf/vec3h.h>
#include <pxr/base/gf/vec3i.h>
#include <pxr/base/gf/vec4d.h>
#include <pxr/base/gf/vec4f.h>
#include <pxr/base/gf/vec4h.h>
#include <pxr/base/gf/vec4i.h>
#include <pxr/base/tf/token.h>
#include <pxr/base/vt/array.h>
#include <pxr/base/vt/value.h>
#include <pxr/pxr.h>
#include <pxr/usd/sdf/assetPath.h>
#include <pxr/usd/sdf/timeCode.h>
#include <pxr/usd/sdf/valueTypeName.h>

// Opens namespace pxr (pxr.h defines the macro), so every type below is spelled pxr::SdfSpecifier,
// pxr::SdfValueTypeNames and so on outside it.
PXR_NAMESPACE_OPEN_SCOPE

enum SdfSpecifier { SdfSpecifierDef, SdfSpecifierOver, SdfSpecifierClass };

// SdfVariabilityVarying is enumerator 0 and the default variability argument of
// SdfAttributeSpec::New, so an attribute spec made without naming one is varying.
enum SdfVariability { SdfVariabilityVarying, SdfVariabilityUniform };

// A prim's variant selections: set name -> variant name.
using SdfVariantSelectionMap = std::map<std::string, std::string>;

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

// Holds two SdfValueTypeName members for every entry of SDF_FOR_EACH_SCALAR_VALUE_TYPE, the scalar
// one and its array one; the list has 53 entries, so the struct has 106 members. Several members
// can share one C++ type: Float3, Point3f, Vector3f, Normal3f, Color3f and TexCoord3f all use
// GfVec3f and differ only in name and role.
struct Sdf_ValueTypeNamesType {
// Uses only the first argument. For example, X(Color3f, GfVec3f, "color3f", "Color") expands to
// SdfValueTypeName Color3f; SdfValueTypeName Color3fArray; and the C++ type, text and role are
// ignored here.
#define SDF_DECLARE_VALUE_TYPE_MEMBER(name, cppType, text, role) \
    SdfValueTypeName name;                                       \
    SdfValueTypeName name##Array;
    // Members come out in list order, scalar before array for each entry. Adding an entry to
    // SDF_FOR_EACH_SCALAR_VALUE_TYPE therefore adds both of its members here with no edit to this
    // struct.
    SDF_FOR_EACH_SCALAR_VALUE_TYPE(SDF_DECLARE_VALUE_TYPE_MEMBER)
#undef SDF_DECLARE_VALUE_TYPE_MEMBER
};

// SdfValueTypeNames->Float3: built on first use, so static initialisers may use it.
class Sdf_ValueTypeNamesAccessor {
  public:
    // The call behind SdfValueTypeNames->Float3: it returns a pointer to a Sdf_ValueTypeNamesType,
    // and the arrow then reads the named member from it.
    const Sdf_ValueTypeNamesType* operator->() const;
};
// The accessor is empty and constexpr, so it is constant-initialised and inline gives one object
// across translation units. It can therefore be used from any static initialiser without depending
// on initialisation order; the table it points to comes only from operator->.
inline constexpr Sdf_ValueTypeNamesAccessor SdfValueTypeNames{};

// Closes namespace pxr. SDF_FOR_EACH_SCALAR_VALUE_TYPE is not undefined, so files including this
// header can expand the list with their own X macro.
PXR_NAMESPACE_CLOSE_SCOPE
