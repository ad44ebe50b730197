// PopulationInfo: scene parameters of one population (assets of its pool prims and pool size).
// A plain value record; filled by FrameParser on the application thread, which alone reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QuorvelOmniverseConnector {

struct PopulationInfo {
    using Ptr = std::shared_ptr<PopulationInfo>;

    // A shared copy of a record.
    static Ptr makePtr(const PopulationInfo& info) {
        return std::make_shared<PopulationInfo>(info);
    }

    std::vector<std::string> assets;  // referenced by every pool prim, document order, no empties
    bool instanceable = false;        // handed to the pool with the assets
    int32_t cacheSize = 0;            // prims to pre-allocate for the pool
};

}  // namespace QuorvelOmniverseConnector
