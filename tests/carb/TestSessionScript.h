// What the stand-in session core answers, set by the plugin tests before each call. Shared
// between the test and the test build of the connector plugin; test thread only.
#pragma once

#include <string>

namespace carbtest {

struct SessionScript {
    std::string scenePath = "/World/Scene";
    int startResult = 0;
    bool connected = true;
    bool prepareThrows = false;
    int coresMade = 0;
};

SessionScript& sessionScript();

}  // namespace carbtest
