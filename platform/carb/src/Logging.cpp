// The framework's logging service: formats each message once, keeps the most recent ones, writes
// those at or above the threshold to standard error and hands them to every added logger.
#include <carb/logging/ILogging.h>
#include <carb/logging/Log.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace carb {
namespace logging {
namespace {

// Formats each log call into one string and keeps the newest 256 records in a deque under one
// mutex. A record at or above an atomic threshold is printed to stderr and passed to each
// registered logger. The free functions in the anonymous namespace reach callers only through the
// function table that getLogging returns, while getRecentMessages and clearRecentMessages read and
// reset the stored history.
constexpr size_t kRecentCapacity = 256;

class LogState {
  public:
    void write(const char* source, int32_t level, const char* fileName, const char* functionName,
               int lineNumber, const std::string& message) {
        const char* safeSource = source ? source : "";
        const char* safeFunction = functionName ? functionName : "";
        std::lock_guard<std::mutex> lock(_mutex);
        // The record is stored before the threshold check, so history also holds suppressed
        // messages: with the threshold at Warn, an Info message is kept but not printed.
        _recent.push_back(LogRecord{safeSource, level, safeFunction, message});
        // Pushing the 257th record drops the oldest, so the deque never holds more than 256.
        if (_recent.size() > kRecentCapacity) {
            _recent.pop_front();
        }
        // The threshold is atomic, so setLevelThreshold can change it without taking the mutex.
        if (level < _threshold.load()) {
            return;
        }
        std::fprintf(stderr, "[%s] [%s] %s\n", levelName(level), safeSource, message.c_str());
        // Loggers run under the lock so that removeLogger never returns while one is still
        // being called; that is why a logger must not log.
        for (Logger* logger : _loggers) {
            logger->handleMessage(logger, safeSource, level, fileName, safeFunction, lineNumber,
                                  message.c_str());
        }
    }

    void addLogger(Logger* logger) {
        // Loggers without a handler are refused, which lets write call handleMessage without
        // checking it.
        if (logger == nullptr || logger->handleMessage == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        // Adding the same logger twice registers it once, so a single removeLogger call removes it
        // completely.
        if (std::find(_loggers.begin(), _loggers.end(), logger) == _loggers.end()) {
            _loggers.push_back(logger);
        }
    }

    void removeLogger(Logger* logger) {
        std::lock_guard<std::mutex> lock(_mutex);
        _loggers.erase(std::remove(_loggers.begin(), _loggers.end(), logger), _loggers.end());
    }

    std::vector<LogRecord> recent() {
        std::lock_guard<std::mutex> lock(_mutex);
        // Returns a copy, so callers can read it after the lock is released.
        return std::vector<LogRecord>(_recent.begin(), _recent.end());
    }

    void clearRecent() {
        std::lock_guard<std::mutex> lock(_mutex);
        _recent.clear();
    }

    std::atomic<int32_t> _threshold{kLevelWarn};

  private:
    static const char* levelName(int32_t level) {
        // Every level at or below Verbose prints as Verbose, and any unlisted higher value prints
        // as Fatal.
        if (level <= kLevelVerbose) {
            return "Verbose";
        }
        switch (level) {
            case kLevelInfo:
                return "Info";
            case kLevelWarn:
                return "Warning";
            case kLevelError:
                return "Error";
            default:
                return "Fatal";
        }
    }

    std::mutex _mutex;
    std::vector<Logger*> _loggers;
    std::deque<LogRecord> _recent;
};

// Never destroyed: plugins and threads may still log while the process runs its exit handlers.
LogState& state() {
    static LogState* instance = new LogState();
    return *instance;
}

void logMessage(const char* source, int32_t level, const char* fileName, const char* functionName,
                int lineNumber, const char* fmt, ...) {
    if (fmt == nullptr) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    va_list sizing;
    va_copy(sizing, args);
    // A null buffer makes vsnprintf only measure the output, and the copy is needed because a
    // va_list cannot be reused once consumed; "%d items" with 12 gives 8, the buffer grows to 9
    // for the terminator, then shrinks back to 8.
    const int length = std::vsnprintf(nullptr, 0, fmt, sizing);
    va_end(sizing);
    std::string message;
    // An empty or failed format leaves the message empty, but it is still recorded.
    if (length > 0) {
        message.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), fmt, args);
        message.resize(static_cast<size_t>(length));
    }
    va_end(args);
    state().write(source, level, fileName, functionName, lineNumber, message);
}

void setLevelThreshold(int32_t level) {
    state()._threshold.store(level);
}
int32_t getLevelThreshold() {
    return state()._threshold.load();
}
void addLogger(Logger* logger) {
    state().addLogger(logger);
}
void removeLogger(Logger* logger) {
    state().removeLogger(logger);
}

}  // namespace

ILogging* getLogging() {
    // Aggregate initialisation fills ILogging's members in declaration order, so this order must
    // match it.
    static ILogging logging{&logMessage, &setLevelThreshold, &getLevelThreshold, &addLogger,
                            &removeLogger};
    return &logging;
}

std::vector<LogRecord> getRecentMessages() {
    return state().recent();
}

void clearRecentMessages() {
    state().clearRecent();
}

}  // namespace logging
}  // namespace carb
