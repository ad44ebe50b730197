/*
 * Builds one process-wide table of the runtime layer's value types from a single macro list. Each
 * entry pairs a USD value type name, and its array type, with a fabric type, the C++ types of its
 * values on both sides, and how its values are stored. The registry fills the table once, on first
 * use, in two passes: the first records the plain type name of each C++ type, the second adds
 * every scalar and array entry and spells role types after their plain type. Lookups go either by
 * USD type-name token or by fabric type, through a second map from the packed fabric type to that
 * token. The SdfValueTypeName methods at the end resolve through the fabric-type lookup and return
 * an empty value for a type the table does not hold.
 */
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include <pxr/usd/sdf/assetPath.h>
#include <pxr/usd/sdf/timeCode.h>
#include <pxr/usd/sdf/types.h>
#include <usdrt/gf/half.h>
#include <usdrt/gf/matrix.h>
#include <usdrt/gf/quat.h>
#include <usdrt/gf/vec.h>
#include <usdrt/scenegraph/base/tf/token.h>
#include <usdrt/scenegraph/usd/sdf/assetPath.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>

#include "rtData.h"

namespace usdrt {

namespace {

using namespace pxr;

// Every scalar value type the runtime layer knows, with the C++ type of its values; each has an
// array type too (member with "Array" appended).
#define RT_FOR_EACH_VALUE_TYPE(X)                                                                  \
    X(Bool, bool, bool, BaseDataType::eBool, 1, 0, AttributeRole::eNone)                           \
    X(UChar, unsigned char, unsigned char, BaseDataType::eUChar, 1, 0, AttributeRole::eNone)       \
    X(Int, int, int, BaseDataType::eInt, 1, 0, AttributeRole::eNone)                               \
    X(UInt, unsigned int, unsigned int, BaseDataType::eUInt, 1, 0, AttributeRole::eNone)           \
    X(Int64, int64_t, int64_t, BaseDataType::eInt64, 1, 0, AttributeRole::eNone)                   \
    X(UInt64, uint64_t, uint64_t, BaseDataType::eUInt64, 1, 0, AttributeRole::eNone)               \
    X(Half, pxr::GfHalf, usdrt::GfHalf, BaseDataType::eHalf, 1, 0, AttributeRole::eNone)           \
    X(Float, float, float, BaseDataType::eFloat, 1, 0, AttributeRole::eNone)                       \
    X(Double, double, double, BaseDataType::eDouble, 1, 0, AttributeRole::eNone)                   \
    X(TimeCode, pxr::SdfTimeCode, double, BaseDataType::eDouble, 1, 0, AttributeRole::eTimeCode)   \
    X(String, std::string, std::string, BaseDataType::eUChar, 1, 1, AttributeRole::eText)          \
    X(Token, pxr::TfToken, usdrt::TfToken, BaseDataType::eToken, 1, 0, AttributeRole::eNone)       \
    X(Asset, pxr::SdfAssetPath, usdrt::SdfAssetPath, BaseDataType::eAsset, 1, 0,                   \
      AttributeRole::eNone)                                                                        \
    X(Int2, pxr::GfVec2i, usdrt::GfVec2i, BaseDataType::eInt, 2, 0, AttributeRole::eNone)          \
    X(Half2, pxr::GfVec2h, usdrt::GfVec2h, BaseDataType::eHalf, 2, 0, AttributeRole::eNone)        \
    X(Float2, pxr::GfVec2f, usdrt::GfVec2f, BaseDataType::eFloat, 2, 0, AttributeRole::eNone)      \
    X(Double2, pxr::GfVec2d, usdrt::GfVec2d, BaseDataType::eDouble, 2, 0, AttributeRole::eNone)    \
    X(Int3, pxr::GfVec3i, usdrt::GfVec3i, BaseDataType::eInt, 3, 0, AttributeRole::eNone)          \
    X(Half3, pxr::GfVec3h, usdrt::GfVec3h, BaseDataType::eHalf, 3, 0, AttributeRole::eNone)        \
    X(Float3, pxr::GfVec3f, usdrt::GfVec3f, BaseDataType::eFloat, 3, 0, AttributeRole::eNone)      \
    X(Double3, pxr::GfVec3d, usdrt::GfVec3d, BaseDataType::eDouble, 3, 0, AttributeRole::eNone)    \
    X(Int4, pxr::GfVec4i, usdrt::GfVec4i, BaseDataType::eInt, 4, 0, AttributeRole::eNone)          \
    X(Half4, pxr::GfVec4h, usdrt::GfVec4h, BaseDataType::eHalf, 4, 0, AttributeRole::eNone)        \
    X(Float4, pxr::GfVec4f, usdrt::GfVec4f, BaseDataType::eFloat, 4, 0, AttributeRole::eNone)      \
    X(Double4, pxr::GfVec4d, usdrt::GfVec4d, BaseDataType::eDouble, 4, 0, AttributeRole::eNone)    \
    X(Point3h, pxr::GfVec3h, usdrt::GfVec3h, BaseDataType::eHalf, 3, 0, AttributeRole::ePosition)  \
    X(Point3f, pxr::GfVec3f, usdrt::GfVec3f, BaseDataType::eFloat, 3, 0, AttributeRole::ePosition) \
    X(Point3d, pxr::GfVec3d, usdrt::GfVec3d, BaseDataType::eDouble, 3, 0,                          \
      AttributeRole::ePosition)                                                                    \
    X(Vector3h, pxr::GfVec3h, usdrt::GfVec3h, BaseDataType::eHalf, 3, 0, AttributeRole::eVector)   \
    X(Vector3f, pxr::GfVec3f, usdrt::GfVec3f, BaseDataType::eFloat, 3, 0, AttributeRole::eVector)  \
    X(Vector3d, pxr::GfVec3d, usdrt::GfVec3d, BaseDataType::eDouble, 3, 0, AttributeRole::eVector) \
    X(Normal3h, pxr::GfVec3h, usdrt::GfVec3h, BaseDataType::eHalf, 3, 0, AttributeRole::eNormal)   \
    X(Normal3f, pxr::GfVec3f, usdrt::GfVec3f, BaseDataType::eFloat, 3, 0, AttributeRole::eNormal)  \
    X(Normal3d, pxr::GfVec3d, usdrt::GfVec3d, BaseDataType::eDouble, 3, 0, AttributeRole::eNormal) \
    X(Color3h, pxr::GfVec3h, usdrt::GfVec3h, BaseDataType::eHalf, 3, 0, AttributeRole::eColor)     \
    X(Color3f, pxr::GfVec3f, usdrt::GfVec3f, BaseDataType::eFloat, 3, 0, AttributeRole::eColor)    \
    X(Color3d, pxr::GfVec3d, usdrt::GfVec3d, BaseDataType::eDouble, 3, 0, AttributeRole::eColor)   \
    X(Color4h, pxr::GfVec4h, usdrt::GfVec4h, BaseDataType::eHalf, 4, 0, AttributeRole::eColor)     \
    X(Color4f, pxr::GfVec4f, usdrt::GfVec4f, BaseDataType::eFloat, 4, 0, AttributeRole::eColor)    \
    X(Color4d, pxr::GfVec4d, usdrt::GfVec4d, BaseDataType::eDouble, 4, 0, AttributeRole::eColor)   \
    X(TexCoord2h, pxr::GfVec2h, usdrt::GfVec2h, BaseDataType::eHalf, 2, 0,                         \
      AttributeRole::eTexCoord)                                                                    \
    X(TexCoord2f, pxr::GfVec2f, usdrt::GfVec2f, BaseDataType::eFloat, 2, 0,                        \
      AttributeRole::eTexCoord)                                                                    \
    X(TexCoord2d, pxr::GfVec2d, usdrt::GfVec2d, BaseDataType::eDouble, 2, 0,                       \
      AttributeRole::eTexCoord)                                                                    \
    X(TexCoord3h, pxr::GfVec3h, usdrt::GfVec3h, BaseDataType::eHalf, 3, 0,                         \
      AttributeRole::eTexCoord)                                                                    \
    X(TexCoord3f, pxr::GfVec3f, usdrt::GfVec3f, BaseDataType::eFloat, 3, 0,                        \
      AttributeRole::eTexCoord)                                                                    \
    X(TexCoord3d, pxr::GfVec3d, usdrt::GfVec3d, BaseDataType::eDouble, 3, 0,                       \
      AttributeRole::eTexCoord)                                                                    \
    X(Quath, pxr::GfQuath, usdrt::GfQuath, BaseDataType::eHalf, 4, 0, AttributeRole::eQuaternion)  \
    X(Quatf, pxr::GfQuatf, usdrt::GfQuatf, BaseDataType::eFloat, 4, 0, AttributeRole::eQuaternion) \
    X(Quatd, pxr::GfQuatd, usdrt::GfQuatd, BaseDataType::eDouble, 4, 0,                            \
      AttributeRole::eQuaternion)                                                                  \
    X(Matrix2d, pxr::GfMatrix2d, usdrt::GfMatrix2d, BaseDataType::eDouble, 4, 0,                   \
      AttributeRole::eMatrix)                                                                      \
    X(Matrix3d, pxr::GfMatrix3d, usdrt::GfMatrix3d, BaseDataType::eDouble, 9, 0,                   \
      AttributeRole::eMatrix)                                                                      \
    X(Matrix4d, pxr::GfMatrix4d, usdrt::GfMatrix4d, BaseDataType::eDouble, 16, 0,                  \
      AttributeRole::eMatrix)                                                                      \
    X(Frame4d, pxr::GfMatrix4d, usdrt::GfMatrix4d, BaseDataType::eDouble, 16, 0,                   \
      AttributeRole::eFrame)

// Stored in each entry as a plain function pointer, so a caller can test a VtValue against the
// entry's exact C++ type; a value of another type fails, even one convertible to it.
template <typename T>
bool holds(const VtValue& value) {
    return value.IsHolding<T>();
}

// Builds a VtValue from raw bytes laid out as T; data must point to at least sizeof(T) readable
// bytes, or one byte for bool.
template <typename T>
VtValue bytesIn(const void* data) {
    if constexpr (std::is_same_v<T, bool>) {
        // Any non-zero byte is true; the stored value stays a valid bool.
        return VtValue(*static_cast<const unsigned char*>(data) != 0);
    } else {
        // T must be default-constructible; the copied bytes then replace its whole object
        // representation, which add only allows for trivially copyable T.
        T value;
        std::memcpy(static_cast<void*>(&value), data, sizeof(T));
        return VtValue(value);
    }
}

template <typename T>
void bytesOut(const VtValue& value, void* data) {
    // The caller must already have confirmed that the value holds T, for instance through the
    // entry's holds function, because no check is made here.
    const T& held = value.UncheckedGet<T>();
    std::memcpy(data, static_cast<const void*>(&held), sizeof(T));
}

// Maps a USD role name to the lower-case word shown in a role type's spelling; any other role,
// including the empty role of a plain type, gives nullptr, and add then keeps the USD type name as
// the spelling.
const char* roleSpelling(const std::string& role) {
    static const std::map<std::string, const char*> roles = {{"Color", "color"},
                                                             {"Point", "position"},
                                                             {"Normal", "normal"},
                                                             {"Vector", "vector"},
                                                             {"TextureCoordinate", "texCoord"},
                                                             {"Frame", "frame"},
                                                             {"Transform", "transform"}};
    auto it = roles.find(role);
    return it == roles.end() ? nullptr : it->second;
}

class Rt_TypeRegistry {
  public:
    // Built on the first call and never deleted, so the reference stays valid for the rest of the
    // process; function-local static initialization runs the constructor once even when threads
    // race to the first call.
    static const Rt_TypeRegistry& Instance() {
        static const Rt_TypeRegistry* registry = new Rt_TypeRegistry();
        return *registry;
    }

    // Keys by the type name's token, so a scalar and its array resolve to separate entries; an
    // empty type name returns nullptr before any lookup.
    const Rt_Type* Find(const pxr::SdfValueTypeName& usdType) const {
        if (!usdType) {
            return nullptr;
        }
        auto it = _types.find(usdType.GetAsToken());
        return it == _types.end() ? nullptr : &it->second;
    }

    // Two steps: the packed 32-bit key of the fabric type finds the USD type-name token recorded
    // by add, and that token finds the entry; a fabric type that add never recorded returns
    // nullptr.
    const Rt_Type* Find(const omni::fabric::Type& fabricType) const {
        const auto name = _byFabricType.find(omni::fabric::TypeC(fabricType).type);
        if (name == _byFabricType.end()) {
            return nullptr;
        }
        auto it = _types.find(name->second);
        return it == _types.end() ? nullptr : &it->second;
    }

  private:
    Rt_TypeRegistry() {
        // A role type is spelled like the plain type of the same C++ type, with its role after.
        std::unordered_map<std::type_index, std::string> plainNames;
// Only role-less members enter, so for pxr::GfVec3f the name is Float3's token ("float3"), never
// Color3f's; if two role-less members share a C++ type, emplace keeps the first in the list.
#define RT_PLAIN_NAME(member, cppType, rtType, ...)                                              \
    if (SdfValueTypeNames->member.GetRole().IsEmpty()) {                                         \
        plainNames.emplace(typeid(cppType), SdfValueTypeNames->member.GetAsToken().GetString()); \
    }
        RT_FOR_EACH_VALUE_TYPE(RT_PLAIN_NAME)
#undef RT_PLAIN_NAME
#define RT_ADD_TYPE(member, cppType, rtType, base, count, depth, role)                             \
    add<cppType, rtType>(SdfValueTypeNames->member, SdfValueTypeNames->member##Array,              \
                         omni::fabric::Type(omni::fabric::base, count, depth, omni::fabric::role), \
                         plainNames);
        RT_FOR_EACH_VALUE_TYPE(RT_ADD_TYPE)
#undef RT_ADD_TYPE
    }

    // Adds the scalar entry and the array entry for one list member. The plain-name pass must run
    // first, because a role type looks up its C++ type there, and at() throws std::out_of_range
    // when no role-less member has that type. Example: Color3f has the role Color, spelled
    // "color", and its C++ type pxr::GfVec3f maps to "float3". Its scalar is therefore spelled
    // "float3 (color)" and its array "float3[] (color)", while Float3 has no role and keeps its
    // own token.
    template <typename T, typename RtT>
    void add(const pxr::SdfValueTypeName& scalarType, const pxr::SdfValueTypeName& arrayType,
             const omni::fabric::Type& fabricType,
             const std::unordered_map<std::type_index, std::string>& plainNames) {
        std::string base = scalarType.GetAsToken().GetString();
        std::string roleSuffix;
        if (const char* spelledRole = roleSpelling(scalarType.GetRole().GetString())) {
            base = plainNames.at(typeid(T));
            roleSuffix = std::string(" (") + spelledRole + ")";
        }

        Rt_Type scalar;
        scalar.spelling = base + roleSuffix;
        scalar.usdType = scalarType;
        scalar.fabricType = fabricType;
        scalar.cppType = &typeid(T);
        scalar.rtType = &typeid(RtT);
        scalar.holds = &holds<T>;
        // Strings and asset paths get Text storage, and this branch sets neither a byte size nor
        // byte functions for them.
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, pxr::SdfAssetPath>) {
            scalar.storage = Rt_Storage::Text;
        } else if constexpr (std::is_same_v<T, pxr::TfToken>) {
            scalar.storage = Rt_Storage::Token;
            scalar.size = sizeof(TfToken);
        } else {
            // The memcpy-based converters rely on these rules; the asserts stop the build if a new
            // fixed type breaks the layout match, the copy rule or the in-place size limit.
            static_assert(sizeof(T) == sizeof(RtT), "the runtime type has the USD type's layout");
            // bool gets its own storage kind, matching bytesIn<bool>, which reads a single byte
            // rather than sizeof(bool) raw bytes.
            scalar.storage = std::is_same_v<T, bool> ? Rt_Storage::Bool : Rt_Storage::Fixed;
            scalar.size = sizeof(T);
            static_assert(std::is_trivially_copyable_v<T>, "stored as bytes");
            static_assert(sizeof(T) <= Rt_Attribute::kMaxFixedSize, "stored in place");
            scalar.bytesIn = &bytesIn<T>;
            scalar.bytesOut = &bytesOut<T>;
        }
        // emplace keeps the first mapping for a packed key, so if two members produced the same
        // fabric type, lookups by that fabric type would reach the earlier member.
        _byFabricType.emplace(omni::fabric::TypeC(fabricType).type, scalarType.GetAsToken());
        _types.emplace(scalarType.GetAsToken(), std::move(scalar));

        // Each array shares the scalar's fabric base, component count and role, and adds only one
        // level of array depth.
        Rt_Type array;
        array.spelling = base + "[]" + roleSuffix;
        array.usdType = arrayType;
        array.fabricType = fabricType;
        // Example: String is already at depth 1 (an array of bytes), so its array is at depth 2;
        // Float3 goes from depth 0 to depth 1.
        array.fabricType.arrayDepth = static_cast<uint8_t>(fabricType.arrayDepth + 1);
        _byFabricType.emplace(omni::fabric::TypeC(array.fabricType).type, arrayType.GetAsToken());
        array.cppType = &typeid(VtArray<T>);
        array.holds = &holds<VtArray<T>>;
        // Arrays get neither a size nor byte functions; only the VtArray<T> type and its holds
        // test are filled in.
        array.storage = Rt_Storage::Unstored;
        _types.emplace(arrayType.GetAsToken(), std::move(array));
    }

    // Entries by USD type-name token. The map is filled only in the constructor and its nodes keep
    // their addresses, so the pointers Find returns stay valid.
    std::unordered_map<pxr::TfToken, Rt_Type, pxr::TfToken::HashFunctor> _types;
    // Packed fabric type to USD type-name token, with one key for each scalar and one for each
    // array.
    std::unordered_map<uint32_t, pxr::TfToken> _byFabricType;
};

}  // namespace

// Resolves by the USD type name itself.
const Rt_Type* Rt_Type::ForUsdType(const pxr::SdfValueTypeName& usdType) {
    return Rt_TypeRegistry::Instance().Find(usdType);
}

// Resolves by the runtime name's fabric type, so a name whose fabric type add never recorded gets
// nullptr.
const Rt_Type* Rt_Type::ForTypeName(const SdfValueTypeName& typeName) {
    return Rt_TypeRegistry::Instance().Find(typeName._GetFabricType());
}

// Zero when the type is not in the table.
size_t SdfValueTypeName::_GetStorageSize() const {
    const Rt_Type* type = Rt_Type::ForTypeName(*this);
    return type ? type->StorageSize() : 0;
}

// A type not in the table gives the empty pxr type name, which converts to false.
pxr::SdfValueTypeName SdfValueTypeName::_GetUsdType() const {
    const Rt_Type* type = Rt_Type::ForTypeName(*this);
    return type ? type->usdType : pxr::SdfValueTypeName();
}

// The spelling built by add, such as "float3 (color)"; empty for a type not in the table.
std::string SdfValueTypeName::GetAsString() const {
    const Rt_Type* type = Rt_Type::ForTypeName(*this);
    return type ? type->spelling : std::string();
}

}  // namespace usdrt
