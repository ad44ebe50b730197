// Interfaces that the host tests' plugins offer. Called from any test thread; they never fail.
#pragma once

#include <carb/Types.h>

namespace carbtest {

class ITestCounter {
  public:
    static constexpr carb::InterfaceDesc getInterfaceDesc() {
        return carb::InterfaceDesc{"carbtest::ITestCounter", {1, 2}};
    }
    virtual int increment() = 0;
    virtual const char* pluginName() = 0;
    // The address the object was constructed at, as the object saw it.
    virtual const void* constructedAt() = 0;
};

class ITestAligned {
  public:
    static constexpr carb::InterfaceDesc getInterfaceDesc() {
        return carb::InterfaceDesc{"carbtest::ITestAligned", {2, 0}};
    }
    virtual const void* constructedAt() = 0;
};

// An object that needs more alignment than the default allocation gives.
constexpr size_t kTestAlignment = 256;

}  // namespace carbtest
