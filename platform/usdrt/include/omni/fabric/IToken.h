// omni::fabric::IToken: the Fabric runtime's token service as the framework hands it out (plugin
// "omni.fabric.plugin"). Any thread. A counted handle's text lives while some handle holds it;
// a handle whose text was freed reads as nullptr.
#pragma once

#include <cstdint>

#include <carb/Types.h>

namespace omni {
namespace fabric {

// A raw token handle: no reference of its own. 0 is the empty token.
struct TokenC {
    uint64_t token = 0;
};

struct IToken {
    static constexpr carb::InterfaceDesc getInterfaceDesc() {
        return carb::InterfaceDesc{"omni::fabric::IToken", {0, 1}};
    }

    // The handle of that text with one new reference (0 for "" or nullptr).
    TokenC (*getHandle)(const char* text);
    // The handle of that text, kept for the whole run; its references are not counted.
    TokenC (*getImmortalHandle)(const char* text);
    // The text of a live handle; nullptr once no token holds it.
    const char* (*getText)(TokenC handle);
    void (*addRef)(TokenC handle);
    // Frees the text with its last reference (immortal handles are never freed).
    void (*removeRef)(TokenC handle);
    // The handle of a text some token holds, without a reference; 0 when none does.
    TokenC (*findHandle)(const char* text);
};

}  // namespace fabric
}  // namespace omni
