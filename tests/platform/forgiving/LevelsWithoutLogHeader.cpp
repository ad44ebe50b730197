// The log levels are declared in carb/logging/Log.h, not with ILogging.
#include <carb/logging/ILogging.h>
#ifndef QV_FORGIVING
#include <carb/logging/Log.h>
#endif

int32_t warnLevel() {
    return carb::logging::kLevelWarn;
}
