// carb::InterfaceDesc and CARB_PLUGIN_INTERFACE: how an interface type names itself to the
// framework. Plain data; any thread; no failures.
#pragma once

#include <carb/Version.h>

namespace carb {

// Follows: name and version with their defaults. Leaves out: nothing.
struct InterfaceDesc {
    const char* name = nullptr;
    Version version = {0, 0};
};

}  // namespace carb

// In a public section of the interface type (first is recommended).
#define CARB_PLUGIN_INTERFACE(name, major, minor)                            \
    static constexpr carb::InterfaceDesc getInterfaceDesc() noexcept {       \
        return carb::InterfaceDesc{name, {major, minor}};                    \
    }                                                                        \
    static constexpr carb::InterfaceDesc getLatestInterfaceDesc() noexcept { \
        return getInterfaceDesc();                                           \
    }
