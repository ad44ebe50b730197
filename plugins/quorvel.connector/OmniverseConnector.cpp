#include <quorvel/connector/OmniverseConnector.h>

#include <string>
#include <vector>

namespace QuorvelOmniverseConnector {

namespace {
const char* const kSessionRootPath = "/World/QV_Session";
}  // namespace

OmniverseConnector::Ptr OmniverseConnector::staticConnector;

OmniverseConnector::Ptr OmniverseConnector::get() {
    // First called from the session start on the application thread, before any other thread
    // exists, so no lock is needed.
    if (!staticConnector) {
        staticConnector = makePtr();
    }
    return staticConnector;
}

bool OmniverseConnector::start(uint64_t stageId) {
    UsdStageCache& cache = UsdUtilsStageCache::Get();
    const std::vector<UsdStageRefPtr> stages = cache.GetAllStages();
    if (stages.empty()) {
        return false;
    }

    // Prims made by a session that was never stopped are on the stage held until now: they go
    // now, or they would be taken for the user's own.
    removePrimsMade();
    _gStage = nullptr;
    for (const UsdStageRefPtr& stage : stages) {
        if (static_cast<uint64_t>(cache.GetId(stage).ToLongInt()) == stageId) {
            _gStage = stage;
            break;
        }
    }
    if (!_gStage) {
        return false;
    }

    _usdrtStage = usdrt::UsdStage::Attach(omni::fabric::UsdStageId(stageId));

    // A root left by an earlier session goes with everything under it.
    removeSessionPrim();
    UsdGeomXform::Define(_gStage, SdfPath(kSessionRootPath));
    return true;
}

void OmniverseConnector::removeSessionPrim() {
    if (!_gStage) {
        return;
    }
    removePrimsMade();
    // Removed by path, not looked up first: below an inactive "/World" the root is not on the
    // stage, yet its prims are, and come back when "/World" is active again.
    _gStage->RemovePrim(SdfPath(kSessionRootPath));
}

void OmniverseConnector::notePrimMade(const std::string& path) {
    _primsMade.insert(path);
}

void OmniverseConnector::forgetPrimMade(const std::string& path) {
    _primsMade.erase(path);
}

void OmniverseConnector::removePrimsMade() {
    if (_gStage) {
        for (const std::string& path : _primsMade) {
            _gStage->RemovePrim(SdfPath(path));
        }
    }
    _primsMade.clear();
}

}  // namespace QuorvelOmniverseConnector
