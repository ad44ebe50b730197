// FrameParser: turns the simulator's scene-parameters and frame documents into records.
// Keeps no state (only per-thread parse buffers); any thread may call it. Bad documents throw.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include <quorvel/connector/FrameQueueItem.h>
#include <quorvel/connector/PopulationInfo.h>

namespace QuorvelOmniverseConnector {

// Failures: malformed JSON throws boost::system::system_error; a value of the wrong JSON type
// throws the JSON library's own exception ("not an object", "not a string", ...); a missing key
// or a "popCacheSize" outside 0..2147483647 throws std::out_of_range naming it. Work done before
// the failure stays done: see each operation.
class FrameParser {
  public:
    using Ptr = std::shared_ptr<FrameParser>;

    static Ptr makePtr() { return std::make_shared<FrameParser>(); }

    // Adds or replaces one entry of popInfos per population object and returns the scene path.
    // Populations before a bad one are already stored when it throws.
    static std::string parseSceneParams(const std::string& data,
                                        std::map<std::string, PopulationInfo>& popInfos);

    // Parses one frame; an empty pointer when its "id" is -1. allSessionElements keeps, per
    // population path, the relative ids the last frame listed; ids that disappeared become
    // removal items. Populations whose ids were taken before a failure keep their new sets.
    // With `knownPopulations`, a population not in it (the scene parameters do not name it) is
    // skipped whole: no items, and nothing kept for it in allSessionElements; its path is added
    // to `unknownPopulations`, if given.
    static FrameQueueItem::Ptr parseFrame(
        const std::string& frameData,
        std::map<std::string, std::set<std::string>>& allSessionElements,
        const std::set<std::string>* knownPopulations = nullptr,
        std::set<std::string>* unknownPopulations = nullptr);
};

}  // namespace QuorvelOmniverseConnector
