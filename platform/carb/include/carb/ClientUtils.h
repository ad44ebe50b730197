// What an application module uses to join the framework: its globals macro and the call that
// acquires the framework into the module's pointer. The application's main thread; a failed
// acquisition returns nullptr with an error in the framework's log.
#pragma once

#include <carb/Framework.h>
#include <omni/core/BuiltIn.h>
#include <omni/core/Omni.h>

// In exactly one translation unit of an application, at global scope. The name must be unique
// among loaded plugins.
#define CARB_GLOBALS(clientName) CARB_FRAMEWORK_GLOBALS(clientName)
#define CARB_GLOBALS_EX(clientName, clientDescription) CARB_FRAMEWORK_GLOBALS(clientName)

namespace carb {

// Acquires the framework for this module's client, stores it in the module's pointer (so that
// getFramework() returns it) and starts the core runtime when it is not running.
// Follows: acquisition, the module pointer, the core start. Leaves out: registering the
// built-in logging, assert and localisation plugins (this framework serves logging itself).
inline Framework* acquireFrameworkAndRegisterBuiltins(const OmniCoreStartArgs* args = nullptr) {
    Framework* framework = acquireFramework(g_carbClientName, kFrameworkVersion);
    if (framework != nullptr) {
        g_carbFramework = framework;
        if (omniGetTypeFactoryWithoutAcquire() == nullptr) {
            omniCoreStart(args);
        }
    }
    return framework;
}

}  // namespace carb
