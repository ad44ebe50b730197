// carb/Framework.h as documented: the namespaced acquire/valid/release, the module's inline
// getFramework, kFrameworkVersion, PluginLoadingDesc's fields and only the try form of the
// library acquisition.
#include <carb/Framework.h>

#include <type_traits>

namespace {
// A minimal interface, named and versioned 1.0, used only as a template argument for the acquire
// signatures below.
struct IExample {
    CARB_PLUGIN_INTERFACE("contract::IExample", 1, 0)
};

// Detection idiom: the specialisation below is chosen only when
// acquireInterfaceFromLibrary<IExample>("") compiles on F; otherwise this false base remains.
template <typename F, typename = void>
struct HasUntriedLibraryAcquire : std::false_type {};
template <typename F>
struct HasUntriedLibraryAcquire<
    F, std::void_t<decltype(std::declval<F&>().template acquireInterfaceFromLibrary<IExample>(""))>>
    : std::true_type {};
}  // namespace

// Defines the module globals, including g_carbFramework, whose type is checked at the end.
CARB_FRAMEWORK_GLOBALS("contract.framework")

static_assert(std::is_same_v<decltype(carb::acquireFramework("app")), carb::Framework*>);
static_assert(std::is_same_v<decltype(carb::isFrameworkValid()), bool>);
static_assert(std::is_same_v<decltype(carb::releaseFramework()), void>);
static_assert(std::is_same_v<decltype(carb::getFramework()), carb::Framework*>);
static_assert(std::is_same_v<decltype(carb::kFrameworkVersion), const carb::Version>);
// The framework version must be exactly 0.7 at compile time.
static_assert(carb::kFrameworkVersion == carb::Version{0, 7});
static_assert(std::is_same_v<decltype(carb::PluginLoadingDesc::searchRecursive), bool>);
static_assert(
    std::is_same_v<decltype(carb::PluginLoadingDesc::reloadableFileWildcardCount), size_t>);
static_assert(
    std::is_same_v<decltype(carb::PluginLoadingDesc::getDefault()), carb::PluginLoadingDesc>);
// The try form of library acquisition exists and yields IExample*.
static_assert(std::is_same_v<decltype(std::declval<carb::Framework&>()
                                          .tryAcquireInterfaceFromLibrary<IExample>("")),
                             IExample*>);
static_assert(
    std::is_same_v<decltype(std::declval<carb::Framework&>().tryAcquireInterface<IExample>()),
                   IExample*>);
// Fails the build if a non-try library acquisition can be called on Framework.
static_assert(!HasUntriedLibraryAcquire<carb::Framework>::value);
static_assert(std::is_same_v<decltype(g_carbFramework), carb::Framework*>);
