// The scene updater's pools, their prims' activations and the session root they live under.
#include <quorvel/connector/OmniverseSceneUpdater.h>

#include <utility>
#include <vector>

#include <quorvel/connector/Logging.h>
#include <quorvel/connector/UsdHelper.h>

namespace QuorvelOmniverseConnector {

namespace {

std::string pathText(const usdrt::UsdPrim& prim) {
    return prim.GetPath().GetString();
}

}  // namespace

bool OmniverseSceneUpdater::prepareCache(
    const std::map<std::string, PopulationInfo>& populationInfos) {
    if (!_connector) {
        return false;
    }
    bool changed = false;
    for (const auto& [populationPath, info] : populationInfos) {
        if (cacheFor(populationPath)) {
            continue;
        }
        if (!poolsReachable()) {
            // Prims made now would be bare specs nobody can use; the next call makes the pool.
            _missedDuringOutage = true;
            QV_LOG("error") << "Session root " << UsdHelper::sessionPrimPath
                            << " is inactive or not on the stage: the pool of population "
                            << populationPath << " is made once it is back";
            continue;
        }
        _pools.make(_connector->getStage(), populationPath, info, kPoolPrimsMadeAtOnce);
        changed = true;
    }
    return changed;
}

bool OmniverseSceneUpdater::makeOwedPoolPrims(std::chrono::steady_clock::time_point until) {
    if (!_pools.owePrims()) {
        return false;
    }
    if (!poolsReachable()) {
        return true;  // made once the session root is back
    }
    while (std::chrono::steady_clock::now() < until) {
        if (_pools.makeOwed(PrimPools::Pool::kMaxBatch) == 0) {
            break;
        }
    }
    return _pools.owePrims();
}

bool OmniverseSceneUpdater::poolsReachable() const {
    if (_frameRootState != RootState::Unknown) {
        return _frameRootState == RootState::Reachable;
    }
    const UsdStageRefPtr stage = _connector ? _connector->getStage() : nullptr;
    if (!stage) {
        return false;
    }
    static const SdfPath rootPath(UsdHelper::sessionPrimPath);
    const pxr::UsdPrim root = stage->GetPrimAtPath(rootPath);
    return root.IsValid() && root.IsActive();
}

bool OmniverseSceneUpdater::takeOutageEnded() {
    // Prims retired while the root was off go back now, not shown until the next frame.
    returnParkedPrims();
    if (!_missedDuringOutage || !poolsReachable()) {
        return false;
    }
    _missedDuringOutage = false;
    return true;
}

bool OmniverseSceneUpdater::reacquire(usdrt::UsdPrim& prim) const {
    if (prim.IsValid()) {
        return true;
    }
    const std::string path = pathText(prim);
    const usdrt::UsdStageRefPtr runtimeStage = _connector ? _connector->getUsdrtStage() : nullptr;
    if (path.empty() || !runtimeStage) {
        return false;
    }
    usdrt::UsdPrim found = runtimeStage->GetPrimAtPath(usdrt::SdfPath(path), true);
    if (!found.IsValid()) {
        return false;
    }
    prim = std::move(found);
    return true;
}

usdrt::UsdPrim OmniverseSceneUpdater::takeFromPool(const PrimCacheType::Ptr& pool,
                                                   const std::string& populationPath) {
    if (!poolsReachable()) {
        // Its prims are out of reach and new ones could not be used: the pool is left as it is
        // rather than grown for every item. Said once per outage, not for every item.
        _missedDuringOutage = true;
        if (!_poolOutageLogged) {
            QV_LOG("error") << "Session root " << UsdHelper::sessionPrimPath
                            << " is inactive or not on the stage: new elements of population "
                            << populationPath << " and others are skipped until it is back";
            _poolOutageLogged = true;
        }
        return usdrt::UsdPrim();
    }
    _poolOutageLogged = false;
    returnParkedPrims();  // prims retired during an outage are ready again first
    usdrt::UsdPrim prim = pool->pop();
    if (reacquire(prim)) {
        return prim;
    }
    // With the session root active, a pool prim that is not on the stage is gone for good.
    QV_LOG("info") << "Pool prim " << pathText(prim) << " of population " << populationPath
                   << " is no longer on the stage; a new one takes its place";
    prim = pool->replaceLost();
    return reacquire(prim) ? prim : usdrt::UsdPrim();
}

void OmniverseSceneUpdater::returnToPool(usdrt::UsdPrim prim, const PrimCacheType::Ptr& pool) {
    if (!poolsReachable()) {
        // It cannot be deactivated now, and would stay shown once the root is back.
        _pools.park(std::move(prim), pool);
        return;
    }
    if (reacquire(prim)) {
        pool->push(prim);
        setActive(prim, false);
        return;
    }
    // Gone from the stage: the pool keeps its size with a new, inactive prim.
    QV_LOG("info") << "Pool prim " << pathText(prim)
                   << " is no longer on the stage; a new one takes its place";
    const usdrt::UsdPrim replacement = pool->replaceLost();
    if (replacement.IsValid()) {
        pool->push(replacement);
    }
}

uint64_t OmniverseSceneUpdater::setActive(const usdrt::UsdPrim& prim, bool active) {
    // Behind queued ones too: a prim's changes are authored in the order they were made.
    if (_activations.holds()) {
        return _activations.push(pathText(prim), active);
    }
    const UsdStageRefPtr stage = _connector ? _connector->getStage() : nullptr;
    if (stage) {
        stage->GetPrimAtPath(SdfPath(pathText(prim))).SetActive(active);
    }
    return 0;
}

bool OmniverseSceneUpdater::awaitingActivation(std::string_view primPath) {
    const ElementIndex::Entries* recorded = findElement(primPath);
    return recorded && !_activations.settled(recorded->shownAfter);
}

void OmniverseSceneUpdater::setActivationBudget(std::chrono::microseconds budget,
                                                size_t maxPerPass) {
    _activations.setBudget(budget, maxPerPass);
}

void OmniverseSceneUpdater::authorActivations(double share) {
    _activations.release();
    const UsdStageRefPtr stage = _connector ? _connector->getStage() : nullptr;
    if (!stage) {
        _activations.clear();
        return;
    }
    // Below an inactive session root the pool prims cannot be reached: they wait for it.
    if (_activations.empty() || !poolsReachable()) {
        return;
    }
    _activations.authorBatch(stage, share);
}

void OmniverseSceneUpdater::returnParkedPrims() {
    if (!_pools.hasParked() || !poolsReachable()) {
        return;
    }
    for (PrimPools::ParkedPrim& entry : _pools.takeParked()) {
        returnToPool(std::move(entry.prim), entry.pool);
    }
}

void OmniverseSceneUpdater::startFrame() {
    if (_connector && _connector->restoreSessionRoot()) {
        QV_LOG("error") << "Session root " << UsdHelper::sessionPrimPath
                        << " was removed from the stage: it is made again, with its pools, and a "
                           "full frame brings the elements back";
        forgetSession();
        _missedDuringOutage = true;  // the caller makes the pools and asks for the full frame
    }
    returnParkedPrims();
}

void OmniverseSceneUpdater::forgetSession() {
    _pools.clear();
    _elementIndex.clear();
    _allPrims.clear();
    _allPrimVersions.clear();
    _delayedUpdates.clear();
    _activations.clear();
    _faults.clear();
}

}  // namespace QuorvelOmniverseConnector
