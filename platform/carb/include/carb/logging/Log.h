// The framework's log levels (carb/logging/Log.h), for callers of ILogging::log. Constants only;
// any thread. Follows: the five levels, warn the default threshold. Leaves out: the logging
// macros and the module's weak log globals.
#pragma once

#include <cstdint>

namespace carb {
namespace logging {

const int32_t kLevelVerbose = -2;
const int32_t kLevelInfo = -1;
const int32_t kLevelWarn = 0;
const int32_t kLevelError = 1;
const int32_t kLevelFatal = 2;

}  // namespace logging
}  // namespace carb
