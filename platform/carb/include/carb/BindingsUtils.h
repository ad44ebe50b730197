// What a script-bindings module uses to join the framework: CARB_BINDINGS, which names the
// module's client and acquires the framework into the module's pointer when the module is
// loaded, and the try-then-load acquisition of an interface. Script thread; failures are nullptr
// (framework) or std::runtime_error (interface).
#pragma once

#include <stdexcept>
#include <string>

#include <carb/Framework.h>

namespace carb {

// Acquires the framework for this bindings module and stores it in the module's pointer.
// Follows: acquisition and the module pointer; nullptr on a version mismatch. Leaves out:
// registering the script language.
inline Framework* acquireFrameworkForBindings(const char* scriptLanguage) {
    static_cast<void>(scriptLanguage);
    Framework* framework = acquireFramework(g_carbClientName, kFrameworkVersion);
    g_carbFramework = framework;
    return framework;
}

// The interface, from the plugins loaded now or, failing that, after loading the default search
// path's plugins; throws std::runtime_error when there is none.
template <typename I>
I* acquireInterfaceForBindings(const char* pluginName = nullptr) {
    Framework* framework = getFramework();
    if (framework == nullptr) {
        throw std::runtime_error("the plugin framework is not acquired");
    }
    I* iface = framework->tryAcquireInterface<I>(pluginName);
    if (iface == nullptr) {
        framework->loadPlugins();
        iface = framework->tryAcquireInterface<I>(pluginName);
    }
    if (iface == nullptr) {
        throw std::runtime_error(std::string("Failed to acquire interface: ") +
                                 I::getInterfaceDesc().name);
    }
    return iface;
}

namespace detail {

// Acquires the framework for the bindings when the module is loaded.
// Follows: the acquisition at load. Leaves out: a release at unload (the module decides).
struct FrameworkInitializerForBindings {
    FrameworkInitializerForBindings(const char* scriptLanguage = "python") {
        acquireFrameworkForBindings(scriptLanguage);
    }
};

}  // namespace detail
}  // namespace carb

// In exactly one translation unit of the bindings, at global scope: the client name, then the
// script language (default "python").
#define CARB_BINDINGS(clientName, ...)                                                   \
    CARB_FRAMEWORK_GLOBALS(clientName)                                                   \
    namespace {                                                                          \
    carb::detail::FrameworkInitializerForBindings g_carbFrameworkInitializerForBindings{ \
        __VA_ARGS__};                                                                    \
    }
