// carb/Interface.h as documented: InterfaceDesc with defaults, and CARB_PLUGIN_INTERFACE writing
// noexcept constexpr descriptors.
#include <carb/Interface.h>

#include <type_traits>

namespace {
struct IExample {
    CARB_PLUGIN_INTERFACE("contract::IExample", 2, 1)
    virtual void run() = 0;
};
}  // namespace

static_assert(carb::InterfaceDesc{}.name == nullptr);
static_assert(carb::InterfaceDesc{}.version == carb::Version{0, 0});
static_assert(noexcept(IExample::getInterfaceDesc()));
static_assert(noexcept(IExample::getLatestInterfaceDesc()));
static_assert(std::is_same_v<decltype(IExample::getInterfaceDesc()), carb::InterfaceDesc>);
static_assert(IExample::getInterfaceDesc().version == carb::Version{2, 1});
