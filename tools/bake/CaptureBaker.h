// CaptureBaker: applies captured frames through the connector's scene updater onto an embedded
// stage and samples, after each, what the stage shows into a BakedAnimation. One thread; setup
// failures are false + error(); value texts that do not convert end that frame, as live.
#pragma once

#include "BakedAnimation.h"

#include <quorvel/connector/FrameQueueItem.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/OmniverseSceneUpdater.h>
#include <quorvel/connector/PopulationInfo.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace QuorvelOmniverseConnector {

class CaptureBaker {
  public:
    CaptureBaker() = default;
    // Takes the stage out of the stage cache again.
    ~CaptureBaker();
    CaptureBaker(const CaptureBaker&) = delete;
    CaptureBaker& operator=(const CaptureBaker&) = delete;

    // A fresh embedded stage with the scene's static prims (the "stage" section of a simulator
    // model file, when `modelPath` is not empty), the session root and the population pools.
    bool begin(const std::string& sceneParams, const std::string& modelPath);
    // Parses one frame document and applies it as the drawing step does, then writes the values
    // held back for new elements at once (there is no renderer to wait for). False when the
    // document is not a frame or a value in it did not convert (error() says which).
    bool applyFrame(const std::string& document);
    // Records what the stage shows now, at `seconds` since the first frame.
    void sample(double seconds);

    BakedAnimation& animation() { return _animation; }
    const std::string& error() const { return _error; }
    // Frames that could not be applied whole.
    uint64_t frameErrors() const { return _frameErrors; }

  private:
    struct Target {
        std::string populationPath;
        bool position = false;
        std::set<std::pair<std::string, std::string>> attributes;  // (path inside, name)
        std::set<std::pair<std::string, std::string>> variants;    // (path inside, set name)
    };

    bool authorModelStage(const std::string& modelPath);
    void drawFrame(const FrameQueueItem& frame);
    void noteTargets(const FrameQueueItem& frame);
    void sampleTarget(const std::string& path, const Target& target, double seconds);
    BakedAnimation::Prim& elementPrim(const std::string& path, const std::string& population);
    bool fail(const std::string& what);

    struct ModelValue {
        std::string path;
        std::string name;
        std::string text;
    };

    UsdStageRefPtr _stage;
    UsdStageCache::Id _stageId;
    std::vector<ModelValue> _modelValues;  // the model's initial attribute values
    OmniverseConnectorPtr _connector;
    OmniverseSceneUpdaterPtr _updater;
    std::map<std::string, PopulationInfo> _populations;
    std::map<std::string, std::set<std::string>> _sessionElements;
    std::map<std::string, Target> _targets;  // by element path
    std::set<std::string> _elements;         // element paths the updater ever recorded
    BakedAnimation _animation;
    double _lastSampleSeconds = 0.0;
    bool _sampled = false;
    uint64_t _frameErrors = 0;
    std::string _error;
};

}  // namespace QuorvelOmniverseConnector
