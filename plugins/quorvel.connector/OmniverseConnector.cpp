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

    _gStage.reset();
    for (const UsdStageRefPtr& stage : stages) {
        if (static_cast<uint64_t>(cache.GetId(stage).ToLongInt()) == stageId) {
            _gStage = stage;
            break;
        }
    }
    if (!_gStage) {
        return false;
    }

    _usdrtStage = usdrt::UsdStage::Attach(stageId);

    // A root left by an earlier session goes with everything under it.
    removeSessionPrim();
    UsdGeomXform::Define(_gStage, SdfPath(kSessionRootPath));
    return true;
}

void OmniverseConnector::removeSessionPrim() {
    if (!_gStage) {
        return;
    }
    const SdfPath rootPath(kSessionRootPath);
    if (_gStage->GetPrimAtPath(rootPath).IsValid()) {
        _gStage->RemovePrim(rootPath);
    }
}

}  // namespace QuorvelOmniverseConnector
