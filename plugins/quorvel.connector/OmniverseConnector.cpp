#include <quorvel/connector/OmniverseConnector.h>

#include <quorvel/connector/UsdHelper.h>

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

bool OmniverseConnector::restoreSessionRoot() {
    if (!_gStage || UsdHelper::presence(_gStage, kSessionRootPath) != UsdHelper::Presence::Gone) {
        return false;
    }
    removePrimsMade();
    UsdGeomXform::Define(_gStage, SdfPath(kSessionRootPath));
    return true;
}

void OmniverseConnector::notePrimMade(const std::string& path,
                                      const std::vector<std::string>& ancestorsMade) {
    _primsMade.insert(path);
    _ancestorsMade.insert(ancestorsMade.begin(), ancestorsMade.end());
}

void OmniverseConnector::removePrimMade(const std::string& path) {
    if (_gStage) {
        _gStage->RemovePrim(SdfPath(path));
    }
    _primsMade.erase(path);
    removeEmptyAncestorsMade(path);
}

void OmniverseConnector::removeEmptyAncestorsMade(const std::string& path) {
    if (!_gStage) {
        return;
    }
    for (SdfPath ancestor = SdfPath(path).GetParentPath(); ancestor.IsPrimPath();
         ancestor = ancestor.GetParentPath()) {
        const auto made = _ancestorsMade.find(ancestor.GetString());
        if (made == _ancestorsMade.end()) {
            return;
        }
        // Something of someone else's, or another prim made, still lives there; an inactive
        // prim, or one below an inactive prim, cannot be looked into, so it stays.
        const pxr::UsdPrim prim = _gStage->GetPrimAtPath(ancestor);
        if (!prim.IsValid() || !prim.IsActive() || !prim.GetAllChildren().empty()) {
            return;
        }
        _gStage->RemovePrim(ancestor);
        _ancestorsMade.erase(made);
    }
}

void OmniverseConnector::forgetPrimMade(const std::string& path) {
    _primsMade.erase(path);
}

void OmniverseConnector::removePrimsMade() {
    const std::set<std::string> made = std::move(_primsMade);
    _primsMade.clear();
    for (const std::string& path : made) {
        if (_gStage) {
            _gStage->RemovePrim(SdfPath(path));
        }
        removeEmptyAncestorsMade(path);
    }
    _ancestorsMade.clear();  // what still has children now is someone else's
}

}  // namespace QuorvelOmniverseConnector
