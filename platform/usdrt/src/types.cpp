#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include <pxr/usd/sdf/assetPath.h>
#include <pxr/usd/sdf/timeCode.h>
#include <pxr/usd/sdf/types.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>

#include "rtData.h"

namespace usdrt {

namespace {

using namespace pxr;

// Every scalar value type the runtime layer knows, with the C++ type of its values; each has an
// array type too (member with "Array" appended).
#define RT_FOR_EACH_VALUE_TYPE(X) \
    X(Bool, bool)                 \
    X(UChar, unsigned char)       \
    X(Int, int)                   \
    X(UInt, unsigned int)         \
    X(Int64, int64_t)             \
    X(UInt64, uint64_t)           \
    X(Half, GfHalf)               \
    X(Float, float)               \
    X(Double, double)             \
    X(TimeCode, SdfTimeCode)      \
    X(String, std::string)        \
    X(Token, TfToken)             \
    X(Asset, SdfAssetPath)        \
    X(Int2, GfVec2i)              \
    X(Int3, GfVec3i)              \
    X(Int4, GfVec4i)              \
    X(Half2, GfVec2h)             \
    X(Half3, GfVec3h)             \
    X(Half4, GfVec4h)             \
    X(Float2, GfVec2f)            \
    X(Float3, GfVec3f)            \
    X(Float4, GfVec4f)            \
    X(Double2, GfVec2d)           \
    X(Double3, GfVec3d)           \
    X(Double4, GfVec4d)           \
    X(Point3h, GfVec3h)           \
    X(Point3f, GfVec3f)           \
    X(Point3d, GfVec3d)           \
    X(Vector3h, GfVec3h)          \
    X(Vector3f, GfVec3f)          \
    X(Vector3d, GfVec3d)          \
    X(Normal3h, GfVec3h)          \
    X(Normal3f, GfVec3f)          \
    X(Normal3d, GfVec3d)          \
    X(Color3h, GfVec3h)           \
    X(Color3f, GfVec3f)           \
    X(Color3d, GfVec3d)           \
    X(Color4h, GfVec4h)           \
    X(Color4f, GfVec4f)           \
    X(Color4d, GfVec4d)           \
    X(TexCoord2h, GfVec2h)        \
    X(TexCoord2f, GfVec2f)        \
    X(TexCoord2d, GfVec2d)        \
    X(TexCoord3h, GfVec3h)        \
    X(TexCoord3f, GfVec3f)        \
    X(TexCoord3d, GfVec3d)        \
    X(Quath, GfQuath)             \
    X(Quatf, GfQuatf)             \
    X(Quatd, GfQuatd)             \
    X(Matrix2d, GfMatrix2d)       \
    X(Matrix3d, GfMatrix3d)       \
    X(Matrix4d, GfMatrix4d)       \
    X(Frame4d, GfMatrix4d)

template <typename T>
bool holds(const VtValue& value) {
    return value.IsHolding<T>();
}

template <typename T>
VtValue bytesIn(const void* data) {
    if constexpr (std::is_same_v<T, bool>) {
        // Any non-zero byte is true; the stored value stays a valid bool.
        return VtValue(*static_cast<const unsigned char*>(data) != 0);
    } else {
        T value;
        std::memcpy(static_cast<void*>(&value), data, sizeof(T));
        return VtValue(value);
    }
}

template <typename T>
void bytesOut(const VtValue& value, void* data) {
    const T& held = value.UncheckedGet<T>();
    std::memcpy(data, static_cast<const void*>(&held), sizeof(T));
}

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
    static const Rt_TypeRegistry& Instance() {
        static const Rt_TypeRegistry* registry = new Rt_TypeRegistry();
        return *registry;
    }

    const Rt_Type* Find(const pxr::SdfValueTypeName& usdType) const {
        if (!usdType) {
            return nullptr;
        }
        auto it = _types.find(usdType.GetAsToken());
        return it == _types.end() ? nullptr : &it->second;
    }

  private:
    Rt_TypeRegistry() {
        // A role type is spelled like the plain type of the same C++ type, with its role after.
        std::unordered_map<std::type_index, std::string> plainNames;
#define RT_PLAIN_NAME(member, cppType)                                                           \
    if (SdfValueTypeNames->member.GetRole().IsEmpty()) {                                         \
        plainNames.emplace(typeid(cppType), SdfValueTypeNames->member.GetAsToken().GetString()); \
    }
        RT_FOR_EACH_VALUE_TYPE(RT_PLAIN_NAME)
#undef RT_PLAIN_NAME
#define RT_ADD_TYPE(member, cppType) \
    add<cppType>(SdfValueTypeNames->member, SdfValueTypeNames->member##Array, plainNames);
        RT_FOR_EACH_VALUE_TYPE(RT_ADD_TYPE)
#undef RT_ADD_TYPE
    }

    template <typename T>
    void add(const pxr::SdfValueTypeName& scalarType, const pxr::SdfValueTypeName& arrayType,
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
        scalar.cppType = &typeid(T);
        scalar.holds = &holds<T>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SdfAssetPath>) {
            scalar.storage = Rt_Storage::Text;
        } else if constexpr (std::is_same_v<T, TfToken>) {
            scalar.storage = Rt_Storage::Token;
            scalar.size = sizeof(TfToken);
        } else {
            scalar.storage = std::is_same_v<T, bool> ? Rt_Storage::Bool : Rt_Storage::Fixed;
            scalar.size = sizeof(T);
            static_assert(std::is_trivially_copyable_v<T>, "stored as bytes");
            static_assert(sizeof(T) <= Rt_Attribute::kMaxFixedSize, "stored in place");
            scalar.bytesIn = &bytesIn<T>;
            scalar.bytesOut = &bytesOut<T>;
        }
        _types.emplace(scalarType.GetAsToken(), std::move(scalar));

        Rt_Type array;
        array.spelling = base + "[]" + roleSuffix;
        array.usdType = arrayType;
        array.cppType = &typeid(VtArray<T>);
        array.holds = &holds<VtArray<T>>;
        array.storage = Rt_Storage::Unstored;
        _types.emplace(arrayType.GetAsToken(), std::move(array));
    }

    std::unordered_map<pxr::TfToken, Rt_Type, pxr::TfToken::HashFunctor> _types;
};

}  // namespace

const Rt_Type* Rt_Type::ForUsdType(const pxr::SdfValueTypeName& usdType) {
    return Rt_TypeRegistry::Instance().Find(usdType);
}

SdfValueTypeName::SdfValueTypeName(const pxr::SdfValueTypeName& usdType)
    : _type(Rt_Type::ForUsdType(usdType)) {}

std::string SdfValueTypeName::GetAsString() const {
    return _type ? _type->spelling : std::string();
}

bool SdfValueTypeName::IsArray() const {
    return _type && _type->storage == Rt_Storage::Unstored;
}

size_t SdfValueTypeName::GetStorageSize() const {
    return _type && _type->storage != Rt_Storage::Text ? _type->size : 0;
}

pxr::SdfValueTypeName SdfValueTypeName::GetUsdType() const {
    return _type ? _type->usdType : pxr::SdfValueTypeName();
}

}  // namespace usdrt
