#include <quorvel/connector/OmniverseSceneUpdater.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <quorvel/connector/Logging.h>
#include <quorvel/connector/UsdHelper.h>

namespace QuorvelOmniverseConnector {

// Numbers every prototype and pool prim; shared by all pools and sessions of the process, so
// prim names never repeat while the plugin is loaded. Application thread only.
int primCounter = -1;

namespace {

// A pool-style prim at `path`, returned as the runtime layer sees it.
usdrt::UsdPrim allocatePrim(std::string path, std::vector<SdfReference>& refs, bool instanceable) {
    OmniverseConnectorPtr connector = OmniverseConnector::get();
    const pxr::UsdPrim made =
        UsdHelper::allocatePrim(connector->getStage(), path, refs, instanceable);
    usdrt::UsdStageRefPtr runtimeStage = connector->getUsdrtStage();
    if (!made.IsValid() || !runtimeStage) {
        return usdrt::UsdPrim();
    }
    return runtimeStage->GetPrimAtPath(usdrt::SdfPath(path), true);
}

// The allocator every pool uses: the next numbered prim under the session root.
usdrt::UsdPrim primAllocator(std::vector<SdfReference>& refs, bool instanceable) {
    ++primCounter;
    return allocatePrim(UsdHelper::poolPrimPrefix + std::to_string(primCounter), refs,
                        instanceable);
}

// What filling a pool with primAllocator makes, in the same order, made in one go.
std::vector<usdrt::UsdPrim> poolPrims(int count, std::vector<SdfReference>& refs) {
    OmniverseConnectorPtr connector = OmniverseConnector::get();
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        paths.push_back(UsdHelper::poolPrimPrefix + std::to_string(++primCounter));
    }
    const std::vector<pxr::UsdPrim> made =
        UsdHelper::allocatePrims(connector->getStage(), paths, refs);
    const usdrt::UsdStageRefPtr runtimeStage = connector->getUsdrtStage();
    std::vector<usdrt::UsdPrim> prims(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (made[i].IsValid() && runtimeStage) {
            prims[i] = runtimeStage->GetPrimAtPath(usdrt::SdfPath(paths[i]), true);
        }
    }
    return prims;
}

// A new version record, unless the element's record already says the same (every item of a
// frame refreshes its element; only the first one changes anything). A record nobody else holds
// is updated in place: every element is refreshed every frame, and a new record each time
// costs two allocations per element on the application thread.
void refreshVersion(OmniverseSceneUpdater::PrimVersion::Ptr& version, int frameNum,
                    std::string_view populationPath) {
    if (version && version->frameNum == frameNum && version->populationPath == populationPath) {
        return;
    }
    if (version && version.use_count() == 1) {
        version->frameNum = frameNum;
        if (version->populationPath != populationPath) {
            version->populationPath = populationPath;
        }
        return;
    }
    version = OmniverseSceneUpdater::PrimVersion::makePtr(
        OmniverseSceneUpdater::PrimVersion(frameNum, std::string(populationPath)));
}

// The runtime layer's name of a USD value type: the scalar, vector, role, quaternion and matrix
// types and their arrays. Any other type maps to the invalid name, and no attribute is made.
usdrt::SdfValueTypeName runtimeTypeName(const pxr::SdfValueTypeName& usdType) {
#define QV_TYPE_PAIR(member)                                            \
    {pxr::SdfValueTypeNames->member, usdrt::SdfValueTypeNames->member}, \
        {pxr::SdfValueTypeNames->member##Array, usdrt::SdfValueTypeNames->member##Array},
    static const std::vector<std::pair<pxr::SdfValueTypeName, usdrt::SdfValueTypeName>> names = {
        QV_TYPE_PAIR(Bool) QV_TYPE_PAIR(UChar) QV_TYPE_PAIR(Int) QV_TYPE_PAIR(UInt) QV_TYPE_PAIR(
            Int64) QV_TYPE_PAIR(UInt64) QV_TYPE_PAIR(Half) QV_TYPE_PAIR(Float) QV_TYPE_PAIR(Double)
            QV_TYPE_PAIR(TimeCode) QV_TYPE_PAIR(String) QV_TYPE_PAIR(Token) QV_TYPE_PAIR(
                Asset) QV_TYPE_PAIR(Int2) QV_TYPE_PAIR(Int3) QV_TYPE_PAIR(Int4) QV_TYPE_PAIR(Half2)
                QV_TYPE_PAIR(Half3) QV_TYPE_PAIR(Half4) QV_TYPE_PAIR(Float2) QV_TYPE_PAIR(Float3)
                    QV_TYPE_PAIR(Float4) QV_TYPE_PAIR(Double2) QV_TYPE_PAIR(Double3) QV_TYPE_PAIR(
                        Double4) QV_TYPE_PAIR(Point3h) QV_TYPE_PAIR(Point3f) QV_TYPE_PAIR(Point3d)
                        QV_TYPE_PAIR(Vector3h) QV_TYPE_PAIR(Vector3f) QV_TYPE_PAIR(Vector3d)
                            QV_TYPE_PAIR(Normal3h) QV_TYPE_PAIR(Normal3f) QV_TYPE_PAIR(Normal3d)
                                QV_TYPE_PAIR(Color3h) QV_TYPE_PAIR(Color3f) QV_TYPE_PAIR(Color3d)
                                    QV_TYPE_PAIR(Color4h) QV_TYPE_PAIR(Color4f)
                                        QV_TYPE_PAIR(Color4d) QV_TYPE_PAIR(TexCoord2h)
                                            QV_TYPE_PAIR(TexCoord2f) QV_TYPE_PAIR(TexCoord2d)
                                                QV_TYPE_PAIR(TexCoord3h) QV_TYPE_PAIR(TexCoord3f)
                                                    QV_TYPE_PAIR(TexCoord3d) QV_TYPE_PAIR(Quath)
                                                        QV_TYPE_PAIR(Quatf) QV_TYPE_PAIR(Quatd)
                                                            QV_TYPE_PAIR(Matrix2d)
                                                                QV_TYPE_PAIR(Matrix3d)
                                                                    QV_TYPE_PAIR(Matrix4d)
                                                                        QV_TYPE_PAIR(Frame4d)};
#undef QV_TYPE_PAIR
    for (const auto& [usdName, runtimeName] : names) {
        if (usdName == usdType) {
            return runtimeName;
        }
    }
    return usdrt::SdfValueTypeName();
}

std::string pathText(const usdrt::UsdPrim& prim) {
    return prim.GetPath().GetString();
}

// Fault names of the fault memory: the element's prim, a prim below it, an attribute.
const std::string kPrimFault;
std::string attributeFault(std::string_view pathInsidePrim, std::string_view attribute) {
    std::string fault(pathInsidePrim);
    if (!fault.empty()) {
        fault += ' ';
    }
    fault += attribute;
    return fault;
}

// Why a prim could not be made at an element path.
const char* whyNotMade(const UsdStageRefPtr& stage, const std::string& path) {
    if (!SdfPath::IsValidPathString(path) || path[0] != '/') {
        return "not a valid absolute prim path";
    }
    if (UsdHelper::presence(stage, path) == UsdHelper::Presence::Hidden) {
        return "it is below an inactive prim";
    }
    return "the stage refused it";
}

}  // namespace

OmniverseSceneUpdater::OmniverseSceneUpdater(OmniverseConnectorPtr connector)
    : _connector(std::move(connector)) {
    if (!_connector) {
        QV_LOG("error") << "Scene updater made without a stage connector: it changes nothing";
    }
}

OmniverseSceneUpdater::PrimCacheType::Ptr OmniverseSceneUpdater::cacheFor(
    const std::string& populationPath) const {
    const auto found = _cache.find(populationPath);
    return found == _cache.end() ? nullptr : found->second;
}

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
        std::vector<SdfReference> refs = UsdHelper::prepareCache(
            _connector->getStage(), info.assets, info.instanceable, primCounter);
        if (info.cacheSize > 0 && refs.empty()) {
            QV_LOG("info") << "Population " << populationPath
                           << " has no assets: its pool prims reference nothing";
        }
        PrimCacheType::Ptr pool =
            PrimCacheType::makePtr(info.cacheSize, primAllocator, refs, info.instanceable);
        pool->setBatchAllocator([](int count, std::vector<SdfReference>& poolRefs,
                                   bool /*instanceable*/) { return poolPrims(count, poolRefs); });
        _cache[populationPath] = pool;
        // Filled as fill() would, with the prims made in one go.
        for (usdrt::UsdPrim& prim : poolPrims(info.cacheSize, refs)) {
            pool->push(std::move(prim));
        }
        changed = true;
    }
    return changed;
}

bool OmniverseSceneUpdater::getOrCreatePrim(std::string& primPath, std::string& pathInsidePrim,
                                            std::string& populationPath, usdrt::UsdPrim& prim,
                                            int frameNum, bool& created) {
    return getOrCreateElement(primPath, populationPath, prim, frameNum, created) &&
           findInside(primPath, pathInsidePrim, prim, frameNum);
}

bool OmniverseSceneUpdater::getOrCreateElement(const std::string& primPath,
                                               const std::string& populationPath,
                                               usdrt::UsdPrim& prim, int frameNum, bool& created) {
    if (!_connector) {
        return false;
    }
    const usdrt::UsdStageRefPtr runtimeStage = _connector->getUsdrtStage();
    if (!runtimeStage) {
        return false;
    }
    _frameNum = frameNum;
    if (const ElementIndex::Entries* known = knownElement(primPath, populationPath, frameNum)) {
        prim = known->prim->second;
        if (_faults.size() != 0) {
            _faults.resolve(primPath, kPrimFault);
        }
        return true;
    }
    // Ids come from the simulator: one that is not a prim name must reach no stage call, where
    // it would be taken for a property or variant path, or complained about on every item. A
    // pooled element's path is only a key, and its pool prim shows it all the same.
    const bool primPathText = UsdHelper::isPrimPathText(primPath);
    prim = primPathText ? runtimeStage->GetPrimAtPath(usdrt::SdfPath(primPath), true)
                        : usdrt::UsdPrim();
    if (prim.IsValid()) {
        // An element of a population without pool lives at its own path and is found here; it is
        // still refreshed, or the next full frame would retire an element it just mentioned.
        ElementIndex::Entries* recorded = findElement(primPath);
        if (recorded && recorded->version != _allPrimVersions.end()) {
            refreshRecord(*recorded, primPath, frameNum, populationPath);
        }
        _faults.resolve(primPath, kPrimFault);
    } else {
        if (populationPath.empty()) {
            if (!primPathText) {
                reportBadElementPath(primPath, populationPath);
            }
            return false;
        }
        ElementIndex::Entries* recorded = findElement(primPath);
        if (recorded && refind(recorded->prim->second)) {
            prim = recorded->prim->second;
            refreshRecord(*recorded, primPath, frameNum, populationPath);
        } else {
            const UsdStageRefPtr stage = _connector->getStage();
            if (recorded) {
                // Recorded, but its prim is not on the stage now.
                PrimCacheType::Ptr owner;
                if (recorded->version != _allPrimVersions.end() && recorded->version->second) {
                    owner = cacheFor(recorded->version->second->populationPath);
                }
                const bool pooled = owner && owner->isCacheEnabled();
                const bool hidden =
                    pooled ? !poolsReachable()
                           : UsdHelper::presence(stage, pathText(recorded->prim->second)) ==
                                 UsdHelper::Presence::Hidden;
                if (hidden) {
                    // Below an inactive prim: it is back when that prim is active again. The
                    // element lives on as the frame says; there is just nothing to write to. What
                    // the frame said is lost, so once the session root is back a full frame has
                    // to say it again.
                    refreshRecord(*recorded, primPath, frameNum, populationPath);
                    if (!poolsReachable()) {
                        _missedDuringOutage = true;
                    }
                    return false;
                }
                // Gone: someone deleted it. Its pool gets a new prim in its place, and the
                // element is shown anew, as a new element.
                const std::string lost = pathText(recorded->prim->second);
                if (pooled) {
                    QV_LOG("info") << "Prim " << lost << " of element " << primPath
                                   << " is no longer on the stage; a new one takes its place";
                    const usdrt::UsdPrim replacement = owner->replaceLost();
                    if (replacement.IsValid()) {
                        owner->push(replacement);
                    }
                } else {
                    _connector->forgetPrimMade(lost);
                }
                forgetElement(primPath);
                _allPrims.erase(primPath);
                _allPrimVersions.erase(primPath);
            }
            const PrimCacheType::Ptr pool = cacheFor(populationPath);
            if (!pool) {
                return false;
            }
            if (pool->isCacheEnabled()) {
                prim = takeFromPool(pool, populationPath);
                if (!prim.IsValid()) {
                    if (poolsReachable() && _faults.report(primPath, kPrimFault, frameNum)) {
                        QV_LOG("error") << "Could not make a pool prim for element " << primPath;
                    }
                    return false;
                }
            } else {
                if (!pool->hasRefs()) {
                    return false;
                }
                if (!primPathText) {
                    reportBadElementPath(primPath, populationPath);
                    return false;
                }
                std::vector<SdfReference> refs = pool->getRefs();
                // Its missing ancestors are made with it, and go with it (see notePrimMade).
                const std::vector<std::string> missing =
                    UsdHelper::missingAncestors(stage, primPath);
                prim = allocatePrim(primPath, refs, pool->isInstanceable());
                if (!prim.IsValid()) {
                    if (_faults.report(primPath, kPrimFault, frameNum)) {
                        QV_LOG("error") << "Could not make the prim of element " << primPath << ": "
                                        << whyNotMade(stage, primPath);
                    }
                    return false;
                }
                _connector->notePrimMade(primPath, missing);  // removed with the session
            }
            setActive(prim, true);
            created = true;
            _faults.resolve(primPath, kPrimFault);
            const auto primEntry = _allPrims.insert_or_assign(primPath, prim).first;
            const auto versionEntry = _allPrimVersions.insert_or_assign(
                primPath, PrimVersion::makePtr(PrimVersion(frameNum, populationPath)));
            elementIndex().record(primPath, {primEntry, versionEntry.first});
        }
    }
    return true;
}

bool OmniverseSceneUpdater::findInside(const std::string& primPath,
                                       const std::string& pathInsidePrim, usdrt::UsdPrim& prim,
                                       int frameNum) {
    if (pathInsidePrim.empty()) {
        return true;
    }
    const usdrt::UsdStageRefPtr runtimeStage = _connector->getUsdrtStage();
    const std::string fullPath = pathText(prim) + pathInsidePrim;
    // The element's prim path is the stage's own, so the text from outside is what needs the
    // check; frames name the same few paths below their elements, item after item.
    if (pathInsidePrim != _lastGoodInside && !UsdHelper::isPrimPathText(pathInsidePrim)) {
        if (_faults.report(primPath, pathInsidePrim, frameNum)) {
            QV_LOG("error") << "Item path " << pathInsidePrim << " of element " << primPath
                            << " does not name a prim below it; its items are skipped";
        }
        return false;
    }
    _lastGoodInside = pathInsidePrim;
    prim = runtimeStage->GetPrimAtPath(usdrt::SdfPath(fullPath), true);
    if (!prim.IsValid()) {
        if (_faults.report(primPath, pathInsidePrim, frameNum)) {
            // Said as the lookup's own step: the line names the operation that was asked.
            SimpleLogger("info", "getOrCreatePrim", __LINE__)
                << "Could not set prim attribut. Prim was not found: " << fullPath;
        }
        return false;
    }
    _faults.resolve(primPath, pathInsidePrim);
    return true;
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
    settleParkedPrims();
    if (!_missedDuringOutage || !poolsReachable()) {
        return false;
    }
    _missedDuringOutage = false;
    return true;
}

bool OmniverseSceneUpdater::refind(usdrt::UsdPrim& prim) const {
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
    settleParkedPrims();  // prims retired during an outage are ready again first
    usdrt::UsdPrim prim = pool->pop();
    if (refind(prim)) {
        return prim;
    }
    // With the session root active, a pool prim that is not on the stage is gone for good.
    QV_LOG("info") << "Pool prim " << pathText(prim) << " of population " << populationPath
                   << " is no longer on the stage; a new one takes its place";
    prim = pool->replaceLost();
    return refind(prim) ? prim : usdrt::UsdPrim();
}

void OmniverseSceneUpdater::returnToPool(usdrt::UsdPrim prim, const PrimCacheType::Ptr& pool) {
    if (!poolsReachable()) {
        // It cannot be deactivated now, and would stay shown once the root is back.
        _parkedPrims.push_back({std::move(prim), pool});
        return;
    }
    if (refind(prim)) {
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

void OmniverseSceneUpdater::setActive(const usdrt::UsdPrim& prim, bool active) {
    // Behind queued ones too: a prim's changes are authored in the order they were made.
    if (_deferActivations || !_activations.empty()) {
        std::string path = pathText(prim);
        ++_queuedActivations[path];
        _activations.emplace_back(std::move(path), active);
        return;
    }
    const UsdStageRefPtr stage = _connector ? _connector->getStage() : nullptr;
    if (stage) {
        stage->GetPrimAtPath(SdfPath(pathText(prim))).SetActive(active);
    }
}

void OmniverseSceneUpdater::setActivationBudget(std::chrono::microseconds budget,
                                                size_t maxPerPass) {
    _activationBudget = budget;
    _maxActivationsPerPass = std::max<size_t>(maxPerPass, 1);
    _activationBatch = std::min(_activationBatch, _maxActivationsPerPass);
}

void OmniverseSceneUpdater::authorActivations() {
    _deferActivations = false;
    const UsdStageRefPtr stage = _connector ? _connector->getStage() : nullptr;
    if (!stage) {
        _activations.clear();
        _queuedActivations.clear();
        return;
    }
    // Below an inactive session root the pool prims cannot be reached: they wait for it.
    if (_activations.empty() || !poolsReachable()) {
        return;
    }
    const size_t count = std::min(_activations.size(), _activationBatch);
    const auto began = std::chrono::steady_clock::now();
    {
        // Inside the block the stage still answers lookups as it stood before it.
        SdfChangeBlock block;
        for (size_t i = 0; i < count; ++i) {
            const auto& [path, active] = _activations.front();
            pxr::UsdPrim prim = stage->GetPrimAtPath(SdfPath(path));
            if (prim.IsValid()) {
                prim.SetActive(active);  // in order: a prim retired and taken again ends active
            }
            const auto queued = _queuedActivations.find(path);
            if (queued != _queuedActivations.end() && --queued->second <= 0) {
                _queuedActivations.erase(queued);
            }
            _activations.pop_front();
        }
    }
    // The next batch is sized by what this one cost, so that a pass keeps to the budget
    // whatever the library's cost per change (it grows with the prims under the root).
    const double spent = std::max<double>(
        1.0, static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - began)
                                     .count()));
    const double fit =
        static_cast<double>(count) * static_cast<double>(_activationBudget.count()) / spent;
    _activationBatch = std::clamp<size_t>(static_cast<size_t>(fit),
                                          std::min(kMinActivationBatch, _maxActivationsPerPass),
                                          _maxActivationsPerPass);
}

bool OmniverseSceneUpdater::activationQueued(const usdrt::UsdPrim& prim) const {
    return !_queuedActivations.empty() && _queuedActivations.count(pathText(prim)) != 0;
}

void OmniverseSceneUpdater::settleParkedPrims() {
    if (_parkedPrims.empty() || !poolsReachable()) {
        return;
    }
    std::vector<ParkedPrim> parked;
    parked.swap(_parkedPrims);
    for (ParkedPrim& entry : parked) {
        returnToPool(std::move(entry.prim), entry.pool);
    }
}

void OmniverseSceneUpdater::ElementIndex::record(std::string_view primPath,
                                                 const Entries& recorded) {
    const auto position = positions.find(primPath);
    if (position != positions.end()) {
        records[position->second].entries = recorded;
        return;
    }
    constexpr size_t kBlockBytes = 64 * 1024;
    if (primPath.size() > blockLeft) {
        const size_t size = std::max(kBlockBytes, primPath.size());
        keyBlocks.push_back(std::make_unique<char[]>(size));
        blockNext = keyBlocks.back().get();
        blockLeft = size;
    }
    char* const key = blockNext;
    std::copy(primPath.begin(), primPath.end(), key);
    blockNext += primPath.size();
    blockLeft -= primPath.size();
    liveBytes += primPath.size() + sizeof(Record);
    records.push_back({std::string_view(key, primPath.size()), recorded});
    positions.emplace(records.back().key, records.size() - 1);
}

void OmniverseSceneUpdater::ElementIndex::forget(std::string_view primPath) {
    const auto position = positions.find(primPath);
    if (position == positions.end()) {
        return;
    }
    Record& forgotten = records[position->second];
    forgotten.live = false;
    forgotten.entries = Entries();  // lets go of its prim's handles
    positions.erase(position);
    liveBytes -= primPath.size() + sizeof(Record);
    deadBytes += primPath.size() + sizeof(Record);
    if (deadBytes > liveBytes + 64 * 1024) {
        built = false;
    }
}

void OmniverseSceneUpdater::ElementIndex::clear() {
    records.clear();
    positions.clear();
    found = kNone;
    keyBlocks.clear();
    blockNext = nullptr;
    blockLeft = 0;
    liveBytes = 0;
    deadBytes = 0;
}

OmniverseSceneUpdater::ElementIndex::Entries* OmniverseSceneUpdater::ElementIndex::find(
    std::string_view primPath) {
    if (found != kNone) {
        // The next record first: frames list elements in the order they were recorded.
        for (const size_t candidate : {found + 1, found}) {
            if (candidate < records.size() && records[candidate].live &&
                records[candidate].key == primPath) {
                found = candidate;
                fetchAhead(candidate + kFetchAhead);
                return &records[candidate].entries;
            }
        }
    }
    const auto position = positions.find(primPath);
    if (position == positions.end()) {
        return nullptr;
    }
    found = position->second;
    return &records[found].entries;
}

void OmniverseSceneUpdater::ElementIndex::fetchAhead(size_t index) const {
    if (index >= records.size() || !records[index].live) {
        return;
    }
    const Entries& ahead = records[index].entries;
    __builtin_prefetch(&ahead.prim->second);
    if (ahead.checked) {  // then its version entry is in the map
        __builtin_prefetch(&ahead.version->second);
        __builtin_prefetch(ahead.checked);
    }
}

OmniverseSceneUpdater::ElementIndex& OmniverseSceneUpdater::elementIndex() {
    if (!_elementIndex.built) {
        // Live records keep their order, the order frames list their elements in; their keys
        // are copied out of the old blocks before those go.
        const std::vector<ElementIndex::Record> kept = std::move(_elementIndex.records);
        const std::vector<std::unique_ptr<char[]>> keptKeys = std::move(_elementIndex.keyBlocks);
        _elementIndex.clear();
        for (const ElementIndex::Record& record : kept) {
            if (record.live) {
                _elementIndex.record(record.key, record.entries);
            }
        }
        for (auto entry = _allPrims.begin(); entry != _allPrims.end(); ++entry) {
            if (_elementIndex.positions.find(entry->first) == _elementIndex.positions.end()) {
                _elementIndex.record(entry->first, {entry, _allPrimVersions.find(entry->first)});
            }
        }
        _elementIndex.built = true;
    }
    return _elementIndex;
}

OmniverseSceneUpdater::ElementIndex::Entries* OmniverseSceneUpdater::knownElement(
    std::string_view primPath, std::string_view populationPath, int frameNum,
    const std::string* population) {
    // A recorded element whose prim handle is still good needs no path lookup on the stage:
    // frames name every element again and again, and a pooled element's own path never is a
    // prim, so looking it up first would be wasted on every item.
    ElementIndex::Entries* known = populationPath.empty() ? nullptr : findElement(primPath);
    if (!known || !known->prim->second.IsValid()) {
        return nullptr;
    }
    refreshRecord(*known, primPath, frameNum, populationPath, population);
    return known;
}

void OmniverseSceneUpdater::refreshRecord(ElementIndex::Entries& entries, std::string_view primPath,
                                          int frameNum, std::string_view populationPath,
                                          const std::string* population) {
    if (entries.version == _allPrimVersions.end()) {
        entries.version = _allPrimVersions.try_emplace(std::string(primPath)).first;
    }
    PrimVersion::Ptr& version = entries.version->second;
    if (population && entries.population == population && version &&
        entries.checked == version.get() && version.use_count() == 1) {
        version->frameNum = frameNum;
        return;
    }
    refreshVersion(version, frameNum, populationPath);
    entries.checked = version.get();
    entries.population = population;
}

const std::string* OmniverseSceneUpdater::populationName(std::string_view populationPath) {
    const auto found = _populationNames.find(populationPath);
    return found != _populationNames.end() ? &*found
                                           : &*_populationNames.emplace(populationPath).first;
}

OmniverseSceneUpdater::ElementIndex::Entries* OmniverseSceneUpdater::findElement(
    std::string_view primPath) {
    return elementIndex().find(primPath);
}

void OmniverseSceneUpdater::forgetElement(std::string_view primPath) {
    elementIndex().forget(primPath);
}

void OmniverseSceneUpdater::removeElement(std::string& primPath) {
    _faults.forget(primPath);  // also for an element that never got a prim
    const ElementIndex::Entries* recorded = findElement(primPath);
    if (!recorded) {
        return;
    }
    // Also when its prim is not on the stage now: hidden, it still has to go back to its pool.
    removeElement(recorded->prim->second, primPath);
}

void OmniverseSceneUpdater::removeElement(usdrt::UsdPrim prim, std::string& primPath) {
    const auto version = _allPrimVersions.find(primPath);
    const UsdStageRefPtr stage = _connector ? _connector->getStage() : nullptr;
    if (version != _allPrimVersions.end() && version->second && stage) {
        const PrimCacheType::Ptr pool = cacheFor(version->second->populationPath);
        if (pool && pool->isCacheEnabled()) {
            returnToPool(std::move(prim), pool);
        } else {
            // No pool takes it back (none enabled, or none for this population): the element's
            // prim is removed so that it does not stay on the stage untracked. By path, which
            // also reaches it below an inactive prim.
            const std::string path = pathText(prim);
            if (!path.empty()) {
                _connector->removePrimMade(path);
            }
        }
    }
    // Values held back for it go with it: they would land on whatever prim takes its path next.
    _delayedUpdates.erase(primPath);
    _faults.forget(primPath);
    forgetElement(primPath);
    _allPrims.erase(primPath);
    _allPrimVersions.erase(primPath);
}

void OmniverseSceneUpdater::removeUnusedElements(int frameNum) {
    for (auto it = _allPrims.begin(); it != _allPrims.end();) {
        // Step past the entry first: retiring it erases it from the map.
        const auto current = it++;
        const auto version = _allPrimVersions.find(current->first);
        if (version == _allPrimVersions.end() || !version->second ||
            version->second->frameNum == frameNum ||
            _delayedUpdates.find(current->first) != _delayedUpdates.end()) {
            continue;
        }
        std::string primPath = current->first;
        removeElement(current->second, primPath);
    }
    // Faults of elements this full frame did not mention: those elements are gone.
    _faults.forgetAllBut(frameNum);
}

void OmniverseSceneUpdater::applyFrame(const FrameQueueItem& frame, int frameNum) {
    // The item's texts are views into the frame; the operations take strings, copied into the
    // same few buffers item after item, which keep their size. The usual item, a value for a
    // recorded element's own prim with nothing pending or faulty, is written from the views.
    ItemTexts& t = _itemTexts;
    // Nothing a frame's items do reaches the session root: its state is read once per frame,
    // not for every element made or retired. Its activations are authored together when it
    // ends, also when an item throws.
    struct FrameScope {
        explicit FrameScope(OmniverseSceneUpdater& updater) : updater(updater) {
            updater._frameRootState =
                updater.poolsReachable() ? RootState::Reachable : RootState::Unreachable;
            updater._deferActivations = true;
        }
        ~FrameScope() {
            updater._frameRootState = RootState::Unknown;
            updater.authorActivations();
        }
        OmniverseSceneUpdater& updater;
    } frameScope(*this);
    const bool attached = _connector && _connector->getUsdrtStage();
    // The population name of the item before: a frame's items of one population view the same
    // text, which stays in place while the frame is applied.
    std::string_view lastPopulation;
    const std::string* population = nullptr;
    // The element the item before wrote to the usual way: an element's items follow each other,
    // and value writes leave its prim as it was, so the next item of that element needs neither
    // the lookup nor the validity check again.
    ElementIndex::Entries* lastKnown = nullptr;
    std::string_view lastKnownPath;
    _frameNum = frameNum;
    for (const Item::Ptr& item : frame.attrItems) {
        if (attached && !item->attribute.empty() && item->pathInsidePrim.empty() &&
            _delayedUpdates.empty() && _faults.size() == 0) {
            const std::string_view itemPopulation = item->populationPathGlobal;
            if (itemPopulation.data() != lastPopulation.data() ||
                itemPopulation.size() != lastPopulation.size()) {
                lastPopulation = itemPopulation;
                population = populationName(itemPopulation);
                lastKnown = nullptr;
            }
            ElementIndex::Entries* known =
                lastKnown && item->primPath == lastKnownPath
                    ? lastKnown
                    : knownElement(item->primPath, itemPopulation, frameNum, population);
            if (known) {
                lastKnown = known;
                lastKnownPath = item->primPath;
                applyOperation(known->prim->second, item->attribute, item->value, item->primPath,
                               itemPopulation, {}, &known->attributes);
                continue;
            }
        }
        lastKnown = nullptr;
        t.primPath.assign(item->primPath);
        if (item->attribute.empty()) {
            removeElement(t.primPath);
            continue;
        }
        t.pathInsidePrim.assign(item->pathInsidePrim);
        t.populationPath.assign(item->populationPathGlobal);
        t.attribute.assign(item->attribute);
        t.value.assign(item->value);
        applyOperation(t.primPath, t.pathInsidePrim, t.populationPath, t.attribute, t.value,
                       frameNum);
    }
    for (const Item::Ptr& item : frame.variantItems) {
        t.primPath.assign(item->primPath);
        t.pathInsidePrim.assign(item->pathInsidePrim);
        t.populationPath.assign(item->populationPathGlobal);
        t.attribute.assign(item->attribute);
        t.value.assign(item->value);
        applyVariant(t.primPath, t.pathInsidePrim, t.populationPath, t.attribute, t.value,
                     frameNum);
    }
    if (frame.isFull) {
        removeUnusedElements(frameNum);
    }
}

void OmniverseSceneUpdater::applyOperation(std::string& primPath, std::string& pathInsidePrim,
                                           std::string& populationPath, std::string& attribute,
                                           std::string& value, int frameNum) {
    usdrt::UsdPrim prim;
    bool created = false;
    if (!getOrCreateElement(primPath, populationPath, prim, frameNum, created)) {
        return;
    }
    // A new element is shown, and what is below its prim composed, only once its activation is
    // authored: its values wait, those below it included.
    if (defer(primPath, created || activationQueued(prim),
              DelayedUpdate(attribute, value, pathInsidePrim))) {
        return;
    }
    if (!findInside(primPath, pathInsidePrim, prim, frameNum)) {
        return;
    }
    applyOperation(prim, attribute, value, primPath, populationPath, pathInsidePrim);
}

bool OmniverseSceneUpdater::defer(const std::string& primPath, bool created, DelayedUpdate update) {
    const auto pending = _delayedUpdates.find(primPath);
    if (pending == _delayedUpdates.end() && !created) {
        return false;
    }
    std::shared_ptr<DelayedUpdateList>& list =
        pending != _delayedUpdates.end() ? pending->second : _delayedUpdates[primPath];
    if (!list) {
        list = std::make_shared<DelayedUpdateList>();
    }
    list->push_back(DelayedUpdate::makePtr(std::move(update)));
    return true;
}

void OmniverseSceneUpdater::applyOperation(usdrt::UsdPrim prim, std::string& attribute,
                                           std::string& value) {
    applyOperation(prim, attribute, value, {}, {}, {});
}

void OmniverseSceneUpdater::applyOperation(const usdrt::UsdPrim& prim, std::string_view attribute,
                                           std::string_view value, std::string_view element,
                                           std::string_view population,
                                           std::string_view pathInsidePrim,
                                           AttributeHandles* handles) {
    if (attribute == "position") {
        // Given handles, the caller has just found the prim valid.
        if (handles || prim.IsValid()) {
            TypedValueWriter::writePosition(prim, value, handles ? &handles->worldMatrix : nullptr);
        }
        return;
    }
    if (_nameMemo.attribute != attribute) {
        // Counted: the token's text goes when neither the memo nor an attribute holds it.
        _nameMemo.attribute = attribute;
        _nameMemo.name = usdrt::TfToken(_nameMemo.attribute);
    }
    const usdrt::TfToken& name = _nameMemo.name;
    usdrt::UsdAttribute found;
    usdrt::UsdAttribute* target = &found;
    if (handles && handles->name == name && handles->attribute.IsValid()) {
        target = &handles->attribute;
    } else {
        // One lookup on the common path; HasAttribute only tells a missing attribute from one
        // whose type the runtime layer cannot hold (then there is no type to write, and nothing
        // is said).
        found = prim.GetAttribute(name);
        if (!found.IsValid() && prim.IsValid() && !prim.HasAttribute(name)) {
            found = bringInAttribute(prim, name);
        }
        if (!found.IsValid()) {
            if (!prim.IsValid() || !prim.HasAttribute(name)) {
                reportMissingAttribute(prim, attribute, element, population, pathInsidePrim);
            }
            return;
        }
        if (handles) {
            handles->name = name;
            handles->attribute = std::move(found);
            target = &handles->attribute;
        }
    }
    _valueWriter.write(*target, value);
}

void OmniverseSceneUpdater::reportBadElementPath(std::string_view primPath,
                                                 std::string_view population) {
    uint64_t count = 0;
    if (!_badElementPaths.count(population, "id", count)) {
        return;
    }
    const std::string_view owner =
        population.empty() ? std::string_view("static prims") : std::string_view(population);
    SimpleLogger line("error", "getOrCreatePrim", __LINE__);
    if (count == 1) {
        line << "Could not make the prim of element " << primPath
             << ": not a valid absolute prim path (further items of " << owner
             << " naming such elements are counted)";
    } else {
        line << count << " items of " << owner
             << " named elements that are not valid absolute prim paths so far";
    }
}

void OmniverseSceneUpdater::reportMissingAttribute(const usdrt::UsdPrim& prim,
                                                   std::string_view attribute,
                                                   std::string_view element,
                                                   std::string_view population,
                                                   std::string_view pathInsidePrim) {
    // Counted per population and attribute: a model may write it to every element of every
    // frame, and elements come and go by the thousand.
    const std::string fault = attributeFault(pathInsidePrim, attribute);
    uint64_t count = 0;
    if (!_missingAttributes.count(population, fault, count)) {
        return;
    }
    const std::string_view owner =
        population.empty() ? std::string_view("static prims") : std::string_view(population);
    // Said as the write's own step: the line names the operation that was asked.
    SimpleLogger line("info", "applyOperation", __LINE__);
    line << "Attribute was not found: " << attribute << std::endl;
    if (count == 1) {
        const std::string where = element.empty() ? pathText(prim) : std::string(element);
        line << "(element " << where << pathInsidePrim << " of " << owner
             << "; further misses there are counted)";
    } else {
        line << "(" << count << " times on " << owner << pathInsidePrim << " so far)";
    }
}

usdrt::UsdAttribute OmniverseSceneUpdater::bringInAttribute(const usdrt::UsdPrim& prim,
                                                            const usdrt::TfToken& name) const {
    // The runtime stage holds the attributes a prim had when it was brought in; one authored on
    // the USD prim since (a variant selected later) is created in the runtime stage with the USD
    // attribute's type.
    const UsdStageRefPtr stage = _connector ? _connector->getStage() : nullptr;
    if (!stage) {
        return usdrt::UsdAttribute();
    }
    const UsdPrim usdPrim = stage->GetPrimAtPath(SdfPath(pathText(prim)));
    const UsdAttribute usdAttribute =
        usdPrim.IsValid() ? usdPrim.GetAttribute(TfToken(name.GetString())) : UsdAttribute();
    if (!usdAttribute.IsValid()) {
        return usdrt::UsdAttribute();
    }
    return prim.CreateAttribute(name, runtimeTypeName(usdAttribute.GetTypeName()),
                                usdAttribute.IsCustom());
}

void OmniverseSceneUpdater::applyVariant(std::string& primPath, std::string& pathInsidePrim,
                                         std::string& populationPath, std::string& variantSet,
                                         std::string& variant, int frameNum) {
    usdrt::UsdPrim prim;
    bool created = false;
    if (!getOrCreateElement(primPath, populationPath, prim, frameNum, created)) {
        return;
    }
    // A prim below a new element is composed only once the element is active: the selection
    // waits with its values. The element's own prim takes it at once.
    if (!pathInsidePrim.empty() &&
        defer(primPath, created || activationQueued(prim),
              DelayedUpdate(variantSet, variant, pathInsidePrim, true))) {
        return;
    }
    if (!findInside(primPath, pathInsidePrim, prim, frameNum)) {
        return;
    }
    selectVariant(prim, variantSet, variant);
}

void OmniverseSceneUpdater::selectVariant(const usdrt::UsdPrim& prim, const std::string& variantSet,
                                          const std::string& variant) {
    const UsdStageRefPtr stage = _connector->getStage();
    if (!stage) {
        return;
    }
    const pxr::UsdPrim usdPrim = stage->GetPrimAtPath(SdfPath(pathText(prim)));
    if (!usdPrim.IsValid()) {
        return;
    }
    UsdVariantSet set = usdPrim.GetVariantSet(variantSet);
    if (set.IsValid()) {
        set.SetVariantSelection(variant);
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
    settleParkedPrims();
}

void OmniverseSceneUpdater::forgetSession() {
    _cache.clear();
    _elementIndex.clear();
    _allPrims.clear();
    _allPrimVersions.clear();
    _delayedUpdates.clear();
    _parkedPrims.clear();
    _activations.clear();
    _queuedActivations.clear();
    _faults.clear();
}

void OmniverseSceneUpdater::postDelayedUpdates() {
    if (!_connector || !_connector->getUsdrtStage()) {
        return;
    }
    startFrame();
    const usdrt::UsdStageRefPtr runtimeStage = _connector->getUsdrtStage();
    std::exception_ptr firstError;
    for (auto it = _delayedUpdates.begin(); it != _delayedUpdates.end();) {
        const auto recorded = _allPrims.find(it->first);
        if (recorded == _allPrims.end() || !refind(recorded->second) ||
            activationQueued(recorded->second)) {
            ++it;  // kept until the element has a prim again, shown, or a full frame drops it
            continue;
        }
        const usdrt::UsdPrim prim = recorded->second;
        const std::string primPath = it->first;
        const std::shared_ptr<DelayedUpdateList> list = std::move(it->second);
        // Erased before writing: a value that does not convert must not be replayed at every
        // following frame, which would stop the session from drawing anything new.
        it = _delayedUpdates.erase(it);
        if (!list) {
            continue;
        }
        const auto population = _allPrimVersions.find(primPath);
        const std::string populationPath =
            population != _allPrimVersions.end() && population->second
                ? population->second->populationPath
                : std::string();
        // Selections first: what a variant brings is there for the values that follow.
        for (const bool variants : {true, false}) {
            for (const DelayedUpdate::Ptr& update : *list) {
                if (!update || update->variant != variants) {
                    continue;
                }
                usdrt::UsdPrim target = prim;
                if (!findInside(primPath, update->pathInsidePrim, target, _frameNum)) {
                    continue;
                }
                if (update->variant) {
                    selectVariant(target, update->name, update->value);
                    continue;
                }
                try {
                    applyOperation(target, update->name, update->value, primPath, populationPath,
                                   update->pathInsidePrim);
                } catch (const std::exception& error) {
                    QV_LOG("error") << "Deferred value of " << update->name << " on " << primPath
                                    << " dropped: " << error.what();
                    if (!firstError) {
                        firstError = std::current_exception();
                    }
                }
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

void OmniverseSceneUpdater::clearDelayedUpdates() {
    startFrame();
    _delayedUpdates.clear();
}

int OmniverseSceneUpdater::getSceneState() {
    return UsdHelper::getWorldPrimAttrValueInt(_connector ? _connector->getStage() : nullptr,
                                               "qv:state");
}

float OmniverseSceneUpdater::getSceneSpeed() {
    return UsdHelper::getWorldPrimAttrValueFloat(_connector ? _connector->getStage() : nullptr,
                                                 "qv:speed");
}

int OmniverseSceneUpdater::peekSceneState() {
    return UsdHelper::peekWorldPrimAttrValueInt(_connector ? _connector->getStage() : nullptr,
                                                "qv:state");
}

float OmniverseSceneUpdater::peekSceneSpeed() {
    return UsdHelper::peekWorldPrimAttrValueFloat(_connector ? _connector->getStage() : nullptr,
                                                  "qv:speed");
}

void OmniverseSceneUpdater::resetSceneState() {
    UsdHelper::resetWorldPrimAttrValueInt(_connector ? _connector->getStage() : nullptr,
                                          "qv:state");
}

void OmniverseSceneUpdater::resetSceneSpeed(float sent) {
    UsdHelper::resetWorldPrimAttrValueFloat(_connector ? _connector->getStage() : nullptr,
                                            "qv:speed", sent);
}

}  // namespace QuorvelOmniverseConnector
