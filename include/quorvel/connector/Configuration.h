// Configuration: the connector's settings record, filled from its defaults plus host, port and
// password. A plain value: copy it freely; it is read-only once a session has taken its copy.
#pragma once

#include <cstdint>
#include <string>

namespace QuorvelOmniverseConnector {

struct Configuration {
    int32_t frameTime = 30;                        // pacing period, milliseconds
    int32_t frameCacheSize = 150;                  // frame queue capacity
    int64_t frameCacheBytes = 192ll << 20;         // frame queue bound on the frames' memory
    int32_t framePreloadTime = 1000;               // carried, not read
    int32_t frameCacheRerequestFrameCount = 1000;  // scene parameters refreshed every n-th pass
    // Stage time a drawing pass aims to spend, milliseconds, on each of: a frame's items, showing
    // and hiding elements. A frame that makes thousands of elements, and a large turnover, are
    // applied over several passes instead of holding the application thread. 0: the least a
    // pass can do (16 items, 16 changes).
    int32_t editBudgetMs = 40;
    int32_t requestInactivity = 5000;  // ms a request may wait on the simulator without progress
    int32_t prepareTimeLimit = 15000;  // ms prepare may take in all (connect, scene parameters)
    bool showHelp = false;             // carried, not read
    bool exportScene = false;          // carried, not read
    bool flatten = false;              // carried, not read
    bool verboseLogging = false;       // carried, not read
    std::string scenePath;             // carried, not read
    std::string output;                // carried, not read
    std::string host = "localhost";    // simulator host name or address
    std::string port = "4566";         // simulator port, number or service name
    std::string password;              // sent once, in the Connect request
    bool valid = true;                 // carried, not read
};

}  // namespace QuorvelOmniverseConnector
