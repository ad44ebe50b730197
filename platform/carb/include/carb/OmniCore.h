// The core runtime's start and stop and its built-in objects, as a bindings client sees them.
// Any thread (serialised inside); omniCoreStart reports a second start by its result code.
#pragma once

#include <cstdint>

#include <carb/Types.h>

namespace omni {
namespace core {
using Result = int32_t;
constexpr Result kResultSuccess = 0;
constexpr Result kResultAlreadyExists = static_cast<Result>(0x800700B7);
}  // namespace core
}  // namespace omni

// Follows: the three built-ins a bindings client asks for. Leaves out: all other built-ins.
enum class OmniBuiltIn { eITypeFactory, eILog, eIStructuredLog };

// Objects the caller already has; empty fields are made by the runtime.
// Follows: the record layout. Leaves out: acting on the flags.
struct OmniCoreStartArgs {
    uint16_t version;
    uint16_t byteCount;
    uint32_t flags;
    omni::core::ITypeFactory* typeFactory;
    omni::log::ILog* log;
    omni::structuredlog::IStructuredLog* structuredLog;
    void* reserved[12];
};

CARB_EXPORT omni::core::Result omniCoreStart(const OmniCoreStartArgs* args);
// Stops the runtime that a bindings module started; nothing when it is not running.
CARB_EXPORT void omniCoreStopForBindings();
// The built-in object, or nullptr while the runtime is not running. Takes no reference.
CARB_EXPORT void* omniGetBuiltInWithoutAcquire(OmniBuiltIn builtIn);
