// carb/BindingsUtils.h as documented: CARB_BINDINGS, acquireFrameworkForBindings and the throwing
// acquireInterfaceForBindings.
#include <carb/BindingsUtils.h>

#include <type_traits>

namespace {
struct IExample {
    CARB_PLUGIN_INTERFACE("contract::IExample", 1, 0)
};
}  // namespace

CARB_BINDINGS("contract.bindings")

static_assert(
    std::is_same_v<decltype(carb::acquireFrameworkForBindings("python")), carb::Framework*>);
static_assert(std::is_same_v<decltype(carb::acquireInterfaceForBindings<IExample>()), IExample*>);
