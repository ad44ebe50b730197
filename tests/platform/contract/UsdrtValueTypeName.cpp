// usdrt/scenegraph/usd/sdf/valueTypeName.h and types.h as documented: constructed from a Fabric
// type or its parts only (never from the USD library's type name), compared as names, the
// SdfValueTypeNames members used through ->.
#include <pxr/usd/sdf/types.h>
#include <usdrt/scenegraph/usd/sdf/types.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>

#include <string>
#include <type_traits>

using usdrt::SdfValueTypeName;

static_assert(!std::is_constructible_v<SdfValueTypeName, pxr::SdfValueTypeName>);
static_assert(std::is_constructible_v<SdfValueTypeName, const omni::fabric::Type&>);
static_assert(std::is_constructible_v<SdfValueTypeName, omni::fabric::BaseDataType, uint8_t,
                                      uint8_t, omni::fabric::AttributeRole>);
static_assert(
    std::is_same_v<decltype(std::declval<const SdfValueTypeName&>().GetAsString()), std::string>);
static_assert(
    std::is_same_v<decltype(std::declval<const SdfValueTypeName&>().GetAsToken()), usdrt::TfToken>);
static_assert(std::is_convertible_v<SdfValueTypeName, omni::fabric::TypeC>);
static_assert(std::is_same_v<decltype(std::declval<const SdfValueTypeName&>() ==
                                      std::declval<const SdfValueTypeName&>()),
                             bool>);
static_assert(std::is_same_v<decltype(usdrt::SdfValueTypeNames->Float), SdfValueTypeName>);
static_assert(std::is_same_v<decltype(usdrt::SdfValueTypeNames->Color3fArray), SdfValueTypeName>);
static_assert(std::is_same_v<decltype(usdrt::SdfValueTypeNames.operator->()),
                             const usdrt::SdfValueTypeNamesType*>);
