// omni::fabric::Type and TypeC: an attribute type of the Fabric runtime as a base type, a
// component count, an array depth and a role; TypeC is its packed integer key. Plain values, any
// thread. Follows the platform's type description; leaves out the type's names and sizes.
#pragma once

#include <cstdint>

namespace omni {
namespace fabric {

enum class BaseDataType : uint8_t {
    eUnknown = 0,
    eBool,
    eUChar,
    eInt,
    eUInt,
    eInt64,
    eUInt64,
    eHalf,
    eFloat,
    eDouble,
    eToken,
    eAsset,
};

enum class AttributeRole : uint8_t {
    eNone = 0,
    eVector,
    eNormal,
    ePosition,
    eColor,
    eTexCoord,
    eQuaternion,
    eTransform,
    eFrame,
    eTimeCode,
    eText,
    eMatrix,
};

// The packed key of a type: equal keys, equal types.
struct TypeC {
    uint32_t type = 0;
};

struct Type {
    BaseDataType baseType = BaseDataType::eUnknown;
    uint8_t componentCount = 1;
    uint8_t arrayDepth = 0;
    AttributeRole role = AttributeRole::eNone;

    constexpr Type() = default;
    constexpr Type(BaseDataType base, uint8_t count = 1, uint8_t depth = 0,
                   AttributeRole attributeRole = AttributeRole::eNone)
        : baseType(base), componentCount(count), arrayDepth(depth), role(attributeRole) {}

    constexpr operator TypeC() const {
        return TypeC{uint32_t(baseType) | uint32_t(componentCount) << 8 |
                     uint32_t(arrayDepth) << 16 | uint32_t(role) << 24};
    }
    constexpr bool operator==(const Type& other) const {
        return baseType == other.baseType && componentCount == other.componentCount &&
               arrayDepth == other.arrayDepth && role == other.role;
    }
    constexpr bool operator!=(const Type& other) const { return !(*this == other); }
};

}  // namespace fabric
}  // namespace omni
