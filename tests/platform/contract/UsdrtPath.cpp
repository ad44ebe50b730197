// usdrt/scenegraph/usd/sdf/path.h as documented: implicit from text, unchecked, GetString by
// value; no construction from the USD library's path.
#include <pxr/usd/sdf/path.h>
#include <usdrt/scenegraph/usd/sdf/path.h>

#include <string>
#include <type_traits>

static_assert(std::is_convertible_v<const char*, usdrt::SdfPath>);
static_assert(std::is_convertible_v<const std::string&, usdrt::SdfPath>);
static_assert(!std::is_constructible_v<usdrt::SdfPath, pxr::SdfPath>);
static_assert(
    std::is_same_v<decltype(std::declval<const usdrt::SdfPath&>().GetString()), std::string>);
static_assert(
    std::is_same_v<decltype(std::declval<const usdrt::SdfPath&>().GetText()), const char*>);
static_assert(std::is_same_v<decltype(std::declval<const usdrt::SdfPath&>().IsEmpty()), bool>);
