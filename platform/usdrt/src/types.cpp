#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>

#include <pxr/usd/sdf/types.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>

#include "rtData.h"

namespace usdrt {

namespace {

using namespace pxr;

template <typename T>
bool loadValue(const VtValue& value, Rt_Attribute& attribute) {
    if (!value.IsHolding<T>()) {
        return false;
    }
    const T& held = value.UncheckedGet<T>();
    if constexpr (std::is_same_v<T, std::string>) {
        attribute.text = held;
    } else if constexpr (std::is_same_v<T, SdfAssetPath>) {
        attribute.text = held.GetAssetPath();
    } else if constexpr (std::is_same_v<T, bool>) {
        attribute.fixed[0] = held ? 1 : 0;
    } else {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= kRtMaxFixedSize);
        std::memcpy(attribute.fixed, &held, sizeof(T));
    }
    attribute.hasValue = true;
    return true;
}

template <typename T>
VtValue saveValue(const Rt_Attribute& attribute) {
    if constexpr (std::is_same_v<T, std::string>) {
        return VtValue(attribute.text);
    } else if constexpr (std::is_same_v<T, SdfAssetPath>) {
        return VtValue(SdfAssetPath(attribute.text));
    } else if constexpr (std::is_same_v<T, bool>) {
        return VtValue(attribute.fixed[0] != 0);
    } else {
        T value;
        std::memcpy(static_cast<void*>(&value), attribute.fixed, sizeof(T));
        return VtValue(value);
    }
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
        auto it = _types.find(usdType._GetImpl());
        return it == _types.end() ? nullptr : &it->second;
    }

  private:
    Rt_TypeRegistry() {
        // The spelling of a role type starts with that of the plain type of the same C++ type.
        std::unordered_map<std::string, std::string> plainNames;
#define RT_PLAIN_NAME(member, cppType, text, role)                                \
    if (std::string(role).empty() && !plainNames.count(typeid(cppType).name())) { \
        plainNames[typeid(cppType).name()] = text;                                \
    }
        SDF_FOR_EACH_SCALAR_VALUE_TYPE(RT_PLAIN_NAME)
#undef RT_PLAIN_NAME
#define RT_ADD_TYPE(member, cppType, text, role)                                          \
    add<cppType>(SdfValueTypeNames->member, SdfValueTypeNames->member##Array, text, role, \
                 plainNames);
        SDF_FOR_EACH_SCALAR_VALUE_TYPE(RT_ADD_TYPE)
#undef RT_ADD_TYPE
    }

    template <typename T>
    void add(const pxr::SdfValueTypeName& scalarType, const pxr::SdfValueTypeName& arrayType,
             const std::string& text, const std::string& role,
             const std::unordered_map<std::string, std::string>& plainNames) {
        std::string base = text;
        std::string roleSuffix;
        if (const char* spelledRole = roleSpelling(role)) {
            base = plainNames.at(typeid(T).name());
            roleSuffix = std::string(" (") + spelledRole + ")";
        }

        Rt_Type scalar;
        scalar.spelling = base + roleSuffix;
        scalar.usdType = scalarType;
        scalar.load = &loadValue<T>;
        scalar.save = &saveValue<T>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, SdfAssetPath>) {
            scalar.storage = Rt_Storage::Text;
        } else if constexpr (std::is_same_v<T, bool>) {
            scalar.storage = Rt_Storage::Bool;
            scalar.size = 1;
        } else if constexpr (std::is_same_v<T, TfToken>) {
            scalar.storage = Rt_Storage::Token;
            scalar.size = sizeof(TfToken);
        } else {
            scalar.storage = Rt_Storage::Fixed;
            scalar.size = sizeof(T);
        }
        _types.emplace(scalarType._GetImpl(), std::move(scalar));

        Rt_Type array;
        array.spelling = base + "[]" + roleSuffix;
        array.usdType = arrayType;
        array.storage = Rt_Storage::Unstored;
        _types.emplace(arrayType._GetImpl(), std::move(array));
    }

    std::unordered_map<const void*, Rt_Type> _types;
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
