// PrimVersion: when an element was last created or found, and which population's pool its prim
// is from. A plain record; the scene updater keeps one per element on the application thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace QuorvelOmniverseConnector {

struct PrimVersion {
    using Ptr = std::shared_ptr<PrimVersion>;
    static Ptr makePtr(const PrimVersion& version) {
        return std::make_shared<PrimVersion>(version);
    }
    PrimVersion(int frameNum, std::string populationPath)
        : frameNum(frameNum), populationPath(std::move(populationPath)) {}

    int frameNum;
    std::string populationPath;
};

}  // namespace QuorvelOmniverseConnector
