// usdrt/scenegraph/usd/sdf/assetPath.h as documented: built from a path (and a resolved path),
// read back as text, compared.
#include <usdrt/scenegraph/usd/sdf/assetPath.h>

#include <string>
#include <type_traits>

static_assert(std::is_default_constructible_v<usdrt::SdfAssetPath>);
static_assert(std::is_constructible_v<usdrt::SdfAssetPath, const std::string&, const std::string&>);
static_assert(std::is_same_v<decltype(std::declval<const usdrt::SdfAssetPath&>().GetAssetPath()),
                             std::string>);
static_assert(std::is_same_v<decltype(std::declval<const usdrt::SdfAssetPath&>().GetResolvedPath()),
                             std::string>);
