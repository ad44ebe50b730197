// usdrt/scenegraph/usd/usd/stage.h, prim.h, attribute.h and omni/fabric/IFabric.h as documented:
// Attach by a Fabric stage id, two-argument GetPrimAtPath, prim attribute access by TfToken, a
// non-const typed Set and a const typed Get.
#include <omni/fabric/IFabric.h>
#include <usdrt/scenegraph/usd/usd/attribute.h>
#include <usdrt/scenegraph/usd/usd/prim.h>
#include <usdrt/scenegraph/usd/usd/stage.h>

#include <type_traits>

using usdrt::UsdAttribute;
using usdrt::UsdPrim;

// decltype never evaluates its operand, so the stage id 1 is only a sample argument and nothing is
// attached; the result is a ref pointer, not a raw stage.
static_assert(std::is_same_v<decltype(usdrt::UsdStage::Attach(omni::fabric::UsdStageId(1))),
                             usdrt::UsdStageRefPtr>);
// Callable on a const stage with a path and a second bool argument, returning the prim by value.
static_assert(std::is_same_v<decltype(std::declval<const usdrt::UsdStage&>().GetPrimAtPath(
                                 usdrt::SdfPath("/a"), true)),
                             UsdPrim>);
static_assert(
    std::is_same_v<decltype(std::declval<const UsdPrim&>().HasAttribute(usdrt::TfToken())), bool>);
// A string literal is accepted as the attribute name, and the attribute comes back by value.
static_assert(
    std::is_same_v<decltype(std::declval<const UsdPrim&>().GetAttribute("name")), UsdAttribute>);
// Creating an attribute needs a name token and a value type name, and works on a const prim.
static_assert(std::is_same_v<decltype(std::declval<const UsdPrim&>().CreateAttribute(
                                 usdrt::TfToken(), usdrt::SdfValueTypeName())),
                             UsdAttribute>);
// Every Set overload below needs a non-const attribute and reports its outcome as a bool.
static_assert(std::is_same_v<decltype(std::declval<UsdAttribute&>().Set(usdrt::GfVec3f())), bool>);
static_assert(std::is_same_v<decltype(std::declval<UsdAttribute&>().Set(usdrt::TfToken())), bool>);
static_assert(
    std::is_same_v<decltype(std::declval<UsdAttribute&>().Set(usdrt::SdfAssetPath())), bool>);
// Get is const and writes through the given pointer; the null pointer only picks the overload
// inside decltype.
static_assert(std::is_same_v<decltype(std::declval<const UsdAttribute&>().Get(
                                 static_cast<usdrt::GfVec3f*>(nullptr))),
                             bool>);
// The type name comes back as usdrt's own SdfValueTypeName, the type the SdfValueTypeNames members
// have.
static_assert(std::is_same_v<decltype(std::declval<const UsdAttribute&>().GetTypeName()),
                             usdrt::SdfValueTypeName>);
