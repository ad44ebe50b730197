// The core runtime's start and stop (omni/core/Omni.h): omniCoreStart with its arguments record.
// Any thread (serialised inside); a second start is ignored, nothing is reported.
#pragma once

#include <cstdint>

#include <carb/Types.h>

using OmniCoreStartFlags = uint32_t;

// The arguments record's version this header writes; the start call checks it.
constexpr uint16_t kOmniCoreStartArgsVersion = 1;

// Objects the caller already has; empty fields are made by the runtime.
// Follows: the constructors, the version and size fields and the three objects. Leaves out:
// acting on the flags.
class OmniCoreStartArgs {
  public:
    OmniCoreStartArgs() : OmniCoreStartArgs(nullptr) {}
    OmniCoreStartArgs(omni::core::ITypeFactory* factory, omni::log::ILog* logObject = nullptr,
                      omni::structuredlog::IStructuredLog* structuredLogObject = nullptr)
        : version(kOmniCoreStartArgsVersion),
          byteCount(static_cast<uint16_t>(sizeof(OmniCoreStartArgs))),
          flags(0),
          typeFactory(factory),
          log(logObject),
          structuredLog(structuredLogObject),
          reserved{} {}

    uint16_t version;
    uint16_t byteCount;
    OmniCoreStartFlags flags;
    omni::core::ITypeFactory* typeFactory;
    omni::log::ILog* log;
    omni::structuredlog::IStructuredLog* structuredLog;
    void* reserved[12];
};

// Starts the core runtime; nullptr takes the defaults. Nothing when it already runs, or when the
// record's version is not this header's.
CARB_EXPORT void omniCoreStart(const OmniCoreStartArgs* args);
// Stops the runtime; nothing when it is not running.
CARB_EXPORT void omniCoreStop();
// The bindings' variant of omniCoreStop.
CARB_EXPORT void omniCoreStopForBindings();
