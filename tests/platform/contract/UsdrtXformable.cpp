// usdrt/scenegraph/usd/rt/xformable.h as documented: implicit from a prim (default an invalid
// one), the world-matrix attribute, and a non-const SetWorldXformFromUsd.
#include <usdrt/scenegraph/usd/rt/xformable.h>

#include <type_traits>

static_assert(std::is_convertible_v<const usdrt::UsdPrim&, usdrt::RtXformable>);
static_assert(std::is_default_constructible_v<usdrt::RtXformable>);
static_assert(
    std::is_same_v<decltype(std::declval<usdrt::RtXformable&>().SetWorldXformFromUsd()), bool>);
static_assert(std::is_same_v<decltype(std::declval<const usdrt::RtXformable&>()
                                          .CreateFabricHierarchyWorldMatrixAttr()),
                             usdrt::UsdAttribute>);
static_assert(
    std::is_same_v<decltype(std::declval<const usdrt::RtXformable&>().GetWorldScaleAttr()),
                   usdrt::UsdAttribute>);
