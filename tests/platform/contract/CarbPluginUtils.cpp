// carb/PluginUtils.h as documented: CARB_PLUGIN_IMPL writes the registration and version entry
// points for the listed interface types, each filled by fillInterface.
#include <carb/PluginUtils.h>

#include <type_traits>

namespace contract {
struct IExample {
    CARB_PLUGIN_INTERFACE("contract::IExample", 1, 0)
    virtual ~IExample() = default;
    virtual int run() = 0;
};
struct Example final : IExample {
    int run() override { return 1; }
};
void fillInterface(Example& iface) {
    static_cast<void>(iface);
}
}  // namespace contract

const carb::PluginImplDesc kContractImpl = {"contract.plugin", "", "",
                                            carb::PluginHotReload::eDisabled, ""};
CARB_PLUGIN_IMPL(kContractImpl, contract::Example)

static_assert(std::is_same_v<decltype(&carbGetFrameworkVersion), carb::GetFrameworkVersionFn>);
static_assert(std::is_same_v<decltype(&carbOnPluginRegisterEx2), carb::OnPluginRegisterEx2Fn>);
static_assert(std::is_same_v<decltype(&carbOnPluginRegisterEx), carb::OnPluginRegisterExFn>);
