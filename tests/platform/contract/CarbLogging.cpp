// carb/logging/ILogging.h and carb/logging/Log.h as documented: the log member's signature, and
// the level constants (plain const int32_t) in Log.h.
#include <carb/logging/ILogging.h>
#include <carb/logging/Log.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(carb::logging::ILogging::log),
                             void (*)(const char*, int32_t, const char*, const char*, int,
                                      const char*, ...)>);
static_assert(std::is_same_v<decltype(carb::logging::kLevelWarn), const int32_t>);
static_assert(carb::logging::kLevelVerbose == -2 && carb::logging::kLevelInfo == -1 &&
              carb::logging::kLevelWarn == 0 && carb::logging::kLevelError == 1 &&
              carb::logging::kLevelFatal == 2);
static_assert(carb::logging::ILogging::getInterfaceDesc().version == carb::Version{1, 5});
