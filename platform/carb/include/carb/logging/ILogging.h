// The framework's logging service: clients take `log` and write printf-style messages; loggers
// receive every message at or above the threshold. Any thread; a logger must not log itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <carb/Interface.h>

namespace carb {
namespace logging {

using LogFn = void (*)(const char* source, int32_t level, const char* fileName,
                       const char* functionName, int lineNumber, const char* fmt, ...);

// A receiver of formatted messages; embed it first in your own record to carry state.
// Follows: one callback per message at or above the threshold. Leaves out: nothing.
struct Logger {
    void (*handleMessage)(Logger* logger, const char* source, int32_t level, const char* fileName,
                          const char* functionName, int lineNumber, const char* message);
};

// Follows: log, threshold and loggers; the level constants are in carb/logging/Log.h. Leaves
// out: per-source levels, channels, log files.
struct ILogging {
    CARB_PLUGIN_INTERFACE("carb::logging::ILogging", 1, 5)

    LogFn log;
    void (*setLevelThreshold)(int32_t level);
    int32_t (*getLevelThreshold)();
    void (*addLogger)(Logger* logger);
    void (*removeLogger)(Logger* logger);
};

// One message as the framework kept it.
// Not in the platform's API: the stand-in's record of recent messages, for tests.
struct LogRecord {
    std::string source;
    int32_t level;
    std::string functionName;
    std::string message;
};

// The host keeps the most recent messages (any level) so that a test can see what reached the
// framework log without installing a logger before the code under test runs.
ILogging* getLogging();
std::vector<LogRecord> getRecentMessages();
void clearRecentMessages();

}  // namespace logging
}  // namespace carb
