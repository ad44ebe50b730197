#include <quorvel/connector/OmniverseSceneUpdater.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <quorvel/connector/Logging.h>
#include <quorvel/connector/RuntimeAttributes.h>
#include <quorvel/connector/UsdHelper.h>

namespace QuorvelOmniverseConnector {

namespace {

// A new version record, unless the element's record already says the same (every item of a
// frame refreshes its element; only the first one changes anything). A record nobody else holds
// is updated in place: every element is refreshed every frame, and a new record each time
// costs two allocations per element on the application thread.
void refreshVersion(PrimVersion::Ptr& version, int frameNum, std::string_view populationPath) {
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
    version = PrimVersion::makePtr(PrimVersion(frameNum, std::string(populationPath)));
}

std::string pathText(const usdrt::UsdPrim& prim) {
    return prim.GetPath().GetString();
}

// The fault name of the element's own prim in the fault memory; a prim below it is named by its
// path inside.
const std::string kElementPrimFault;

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

bool OmniverseSceneUpdater::getOrCreatePrim(std::string& primPath, std::string& pathInsidePrim,
                                            std::string& populationPath, usdrt::UsdPrim& prim,
                                            int frameNum, bool& created) {
    return getOrCreateElement(primPath, populationPath, prim, frameNum, created) &&
           findInside(primPath, pathInsidePrim, prim, frameNum);
}

bool OmniverseSceneUpdater::parentOnStage(const usdrt::UsdStageRefPtr& runtimeStage,
                                          std::string_view primPath) {
    const size_t slash = primPath.rfind('/');
    if (slash == 0 || slash == std::string_view::npos || _frameRootState == RootState::Unknown) {
        return true;
    }
    const std::string_view parent = primPath.substr(0, slash);
    if (parent != _parentMemo.parent) {
        _parentMemo.parent.assign(parent);
        _parentMemo.onStage =
            runtimeStage->GetPrimAtPath(usdrt::SdfPath(_parentMemo.parent), true).IsValid();
    }
    return _parentMemo.onStage;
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
            _faults.resolve(primPath, kElementPrimFault);
        }
        return true;
    }
    // Ids come from the simulator: one that is not a prim name must reach no stage call, where
    // it would be taken for a property or variant path, or complained about on every item. A
    // pooled element's path is only a key, and its pool prim shows it all the same.
    const bool primPathText = UsdHelper::isPrimPathText(primPath);
    prim = primPathText && parentOnStage(runtimeStage, primPath)
               ? runtimeStage->GetPrimAtPath(usdrt::SdfPath(primPath), true)
               : usdrt::UsdPrim();
    if (prim.IsValid()) {
        // An element of a population without pool lives at its own path and is found here; it is
        // still refreshed, or the next full frame would retire an element it just mentioned.
        ElementIndex::Entries* recorded = findElement(primPath);
        if (recorded && recorded->version != _allPrimVersions.end()) {
            refreshRecord(*recorded, primPath, frameNum, populationPath);
        }
        _faults.resolve(primPath, kElementPrimFault);
    } else {
        if (populationPath.empty()) {
            if (!primPathText) {
                _populationFaults.badElementPath(primPath, populationPath);
            }
            return false;
        }
        ElementIndex::Entries* recorded = findElement(primPath);
        if (recorded && reacquire(recorded->prim->second)) {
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
                    if (poolsReachable() && _faults.report(primPath, kElementPrimFault, frameNum)) {
                        QV_LOG("error") << "Could not make a pool prim for element " << primPath;
                    }
                    return false;
                }
            } else {
                if (!pool->hasRefs()) {
                    return false;
                }
                if (!primPathText) {
                    _populationFaults.badElementPath(primPath, populationPath);
                    return false;
                }
                std::vector<SdfReference> refs = pool->getRefs();
                // Its missing ancestors are made with it, and go with it (see notePrimMade).
                const std::vector<std::string> missing =
                    UsdHelper::missingAncestors(stage, primPath);
                prim = PrimPools::makePrim(primPath, refs, pool->isInstanceable());
                if (!prim.IsValid()) {
                    if (_faults.report(primPath, kElementPrimFault, frameNum)) {
                        QV_LOG("error") << "Could not make the prim of element " << primPath << ": "
                                        << whyNotMade(stage, primPath);
                    }
                    return false;
                }
                _connector->notePrimMade(primPath, missing);  // removed with the session
                _parentMemo.parent.clear();                   // it may have made the parent
            }
            const uint64_t shownAfter = setActive(prim, true);
            created = true;
            _faults.resolve(primPath, kElementPrimFault);
            const auto primEntry = _allPrims.insert_or_assign(primPath, prim).first;
            const auto versionEntry = _allPrimVersions.insert_or_assign(
                primPath, PrimVersion::makePtr(PrimVersion(frameNum, populationPath)));
            ElementIndex::Entries entries{primEntry, versionEntry.first};
            entries.shownAfter = shownAfter;
            elementIndex().record(primPath, entries);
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

ElementIndex::Entries* OmniverseSceneUpdater::knownElement(std::string_view primPath,
                                                           std::string_view populationPath,
                                                           int frameNum,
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
            version->second->frameNum == frameNum || _delayedUpdates.contains(current->first)) {
            continue;
        }
        std::string primPath = current->first;
        removeElement(current->second, primPath);
    }
    // Faults of elements this full frame did not mention: those elements are gone.
    _faults.forgetAllBut(frameNum);
}

void OmniverseSceneUpdater::applyFrame(const FrameQueueItem& frame, int frameNum) {
    size_t next = 0;
    applyFrame(frame, frameNum, next, std::chrono::steady_clock::time_point::max());
}

bool OmniverseSceneUpdater::applyFrame(const FrameQueueItem& frame, int frameNum, size_t& next,
                                       std::chrono::steady_clock::time_point until) {
    // The clock is read every so many items, and not before the first ones: every call makes
    // headway, whatever is left of the pass. Items also wait while many new elements wait to be
    // shown: the library's cost of showing a prim grows with the prims composed since it was
    // (see authorActivations), so showing keeps pace with taking pool prims rather than trail
    // thousands behind.
    constexpr size_t kItemsPerClockRead = 16;
    size_t sinceClockRead = 0;
    const auto outOfTime = [&] {
        if (++sinceClockRead < kItemsPerClockRead) {
            return false;
        }
        sinceClockRead = 0;
        return std::chrono::steady_clock::now() >= until ||
               (until != std::chrono::steady_clock::time_point::max() &&
                _frameRootState == RootState::Reachable &&
                _activations.showsQueued() > kMostShowsWaiting);
    };
    // The item's texts are views into the frame; the operations take strings, copied into the
    // same few buffers item after item, which keep their size. The usual item, a value for a
    // recorded element's own prim with nothing pending or faulty, is written from the views.
    ItemTexts& t = _itemTexts;
    // Nothing a frame's items do reaches the session root: its state is read once per frame,
    // not for every element made or retired. Its activations are authored together when it
    // ends, also when an item throws.
    // Once the items have taken their time, the activations get what is left of three quarters
    // of a budget more (a quarter of one at least): on the real library a batch can cost nearly
    // twice its estimate (its cost grows with the prims shown beside it), and the pass as a
    // whole has to stay within the application's bound.
    struct FrameScope {
        FrameScope(OmniverseSceneUpdater& updater, std::chrono::steady_clock::time_point until)
            : updater(updater), until(until) {
            updater._frameRootState =
                updater.poolsReachable() ? RootState::Reachable : RootState::Unreachable;
            updater._parentMemo.parent.clear();
            updater._activations.hold();
        }
        ~FrameScope() {
            updater._frameRootState = RootState::Unknown;
            const auto now = std::chrono::steady_clock::now();
            const std::chrono::microseconds budget = updater._activations.budget();
            double share = 1.0;
            if (until != std::chrono::steady_clock::time_point::max() && budget.count() > 0) {
                // Clamped first: `until` may be long past (time_point::min(), say).
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::max(until, now - budget) - now);
                share = std::clamp(static_cast<double>(left.count()) / budget.count() + 0.75, 0.25,
                                   1.0);
            }
            updater.authorActivations(share);
        }
        OmniverseSceneUpdater& updater;
        std::chrono::steady_clock::time_point until;
    } frameScope(*this, until);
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
    for (; next < frame.attrItems.size(); ++next) {
        if (outOfTime()) {
            return false;
        }
        const Item::Ptr& item = frame.attrItems[next];
        if (attached && !item->attribute.empty() && item->pathInsidePrim.empty() &&
            _faults.size() == 0) {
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
                // While a turnover is shown, an element still waiting for its prim to be shown,
                // or with values held back, holds this one back too, as the long way would.
                if (!_delayedUpdates.empty() || !_activations.settled(known->shownAfter)) {
                    t.primPath.assign(item->primPath);
                    if (!_activations.settled(known->shownAfter) ||
                        _delayedUpdates.contains(t.primPath)) {
                        _delayedUpdates.hold(t.primPath, item->attribute, item->value);
                        continue;
                    }
                }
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
    for (; next - frame.attrItems.size() < frame.variantItems.size(); ++next) {
        if (outOfTime()) {
            return false;
        }
        const Item::Ptr& item = frame.variantItems[next - frame.attrItems.size()];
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
    return true;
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
    if (_delayedUpdates.defer(primPath, created || awaitingActivation(primPath),
                              DelayedUpdate(attribute, value, pathInsidePrim))) {
        return;
    }
    if (!findInside(primPath, pathInsidePrim, prim, frameNum)) {
        return;
    }
    applyOperation(prim, attribute, value, primPath, populationPath, pathInsidePrim);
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
    const usdrt::TfToken& name = _lastAttributeToken.tokenFor(attribute);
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
            found = RuntimeAttributes::bringIn(_connector ? _connector->getStage() : nullptr, prim,
                                               name);
        }
        if (!found.IsValid()) {
            if (!prim.IsValid() || !prim.HasAttribute(name)) {
                _populationFaults.missingAttribute(prim, attribute, element, population,
                                                   pathInsidePrim);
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
        _delayedUpdates.defer(primPath, created || awaitingActivation(primPath),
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

void OmniverseSceneUpdater::postDelayedUpdates(std::chrono::steady_clock::time_point until) {
    if (!_connector || !_connector->getUsdrtStage()) {
        return;
    }
    startFrame();
    std::exception_ptr firstError;
    usdrt::UsdPrim prim;
    // Kept until the element has a prim again, is shown, or a full frame drops its values.
    const auto ready = [&](const std::string& primPath) {
        ElementIndex::Entries* recorded = findElement(primPath);
        if (!recorded || !_activations.settled(recorded->shownAfter) ||
            !reacquire(recorded->prim->second)) {
            return false;
        }
        prim = recorded->prim->second;
        return true;
    };
    _delayedUpdates.drain(
        ready,
        [&](const std::string& primPath, const DelayedUpdateList& list) {
            const auto population = _allPrimVersions.find(primPath);
            const std::string populationPath =
                population != _allPrimVersions.end() && population->second
                    ? population->second->populationPath
                    : std::string();
            // Selections first: what a variant brings is there for the values that follow.
            for (const bool variants : {true, false}) {
                for (const DelayedUpdate::Ptr& update : list) {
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
                        applyOperation(target, update->name, update->value, primPath,
                                       populationPath, update->pathInsidePrim);
                    } catch (const std::exception& error) {
                        // Named as the pass that writes the held-back values.
                        SimpleLogger("error", "postDelayedUpdates", __LINE__)
                            << "Deferred value of " << update->name << " on " << primPath
                            << " dropped: " << error.what();
                        if (!firstError) {
                            firstError = std::current_exception();
                        }
                    }
                }
            }
        },
        until);
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

void OmniverseSceneUpdater::clearDelayedUpdates() {
    startFrame();
    _delayedUpdates.clear();
}

}  // namespace QuorvelOmniverseConnector
