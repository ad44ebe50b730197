// The core runtime's built-in objects (omni/core/BuiltIn.h), as the runtime holds them: no
// reference is taken. Any thread; nullptr while the runtime is not running.
#pragma once

#include <carb/Types.h>

// Follows: the three built-ins. Leaves out: all others.
enum class OmniBuiltIn { eITypeFactory, eILog, eIStructuredLog };

// The platform says not to call this directly: use the getters below.
CARB_EXPORT void* omniGetBuiltInWithoutAcquire(OmniBuiltIn builtIn);

inline omni::core::ITypeFactory* omniGetTypeFactoryWithoutAcquire() {
    return static_cast<omni::core::ITypeFactory*>(
        omniGetBuiltInWithoutAcquire(OmniBuiltIn::eITypeFactory));
}
inline omni::log::ILog* omniGetLogWithoutAcquire() {
    return static_cast<omni::log::ILog*>(omniGetBuiltInWithoutAcquire(OmniBuiltIn::eILog));
}
inline omni::structuredlog::IStructuredLog* omniGetStructuredLogWithoutAcquire() {
    return static_cast<omni::structuredlog::IStructuredLog*>(
        omniGetBuiltInWithoutAcquire(OmniBuiltIn::eIStructuredLog));
}
