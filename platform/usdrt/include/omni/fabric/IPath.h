// omni::fabric::IPath: the Fabric runtime's path service as the framework hands it out (plugin
// "omni.fabric.plugin"). Any thread. Paths are interned for the whole run; an unknown handle
// reads as nullptr.
#pragma once

#include <cstdint>

#include <carb/Types.h>

namespace omni {
namespace fabric {

// A raw path handle. 0 is the empty path.
struct PathC {
    uint64_t path = 0;
};

struct IPath {
    static constexpr carb::InterfaceDesc getInterfaceDesc() {
        return carb::InterfaceDesc{"omni::fabric::IPath", {0, 1}};
    }

    // The handle of that path text (0 for "" or nullptr).
    PathC (*getHandle)(const char* text);
    const char* (*getText)(PathC handle);
};

}  // namespace fabric
}  // namespace omni
