// omni/core/Omni.h and omni/core/BuiltIn.h as documented: omniCoreStart returns nothing, the
// arguments record carries its version, the built-ins have per-object getters.
#include <omni/core/BuiltIn.h>
#include <omni/core/Omni.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(omniCoreStart(nullptr)), void>);
static_assert(std::is_same_v<decltype(omniCoreStopForBindings()), void>);
static_assert(std::is_class_v<OmniCoreStartArgs> &&
              std::is_default_constructible_v<OmniCoreStartArgs>);
static_assert(std::is_same_v<decltype(OmniCoreStartArgs::version), uint16_t>);
static_assert(std::is_same_v<decltype(omniGetBuiltInWithoutAcquire(OmniBuiltIn::eILog)), void*>);
static_assert(
    std::is_same_v<decltype(omniGetTypeFactoryWithoutAcquire()), omni::core::ITypeFactory*>);
