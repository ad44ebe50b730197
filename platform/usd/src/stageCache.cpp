/*
 * Keeps stages in an insertion-ordered list of (id, stage) pairs guarded by one mutex, with ids
 * drawn from a process-wide counter; lookups scan the list linearly. Erase and Clear move stage
 * references out under the lock so the stages are released after unlocking. Also defines the
 * process-wide cache accessor, plus UsdGeomXform::Define and Get, which go through the stage's
 * DefinePrim and GetPrimAtPath.
 */
#include <pxr/usd/usd/stageCache.h>
#include <pxr/usd/usdGeom/xform.h>
#include <pxr/usd/usdUtils/stageCache.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

PXR_NAMESPACE_OPEN_SCOPE

namespace {
// Ids are unique across every cache of the process and never reused, so a stale id never
// finds another stage.
std::atomic<long int> nextStageId{1};
}  // namespace

UsdStageCache::Id UsdStageCache::Id::FromString(const std::string& text) {
    char* end = nullptr;
    const long int value = std::strtol(text.c_str(), &end, 10);
    // Base 10 only: "42" gives Id(42), while "" or "12x" give the invalid Id.
    return text.empty() || *end != '\0' ? Id() : Id(value);
}

UsdStageCache::Id UsdStageCache::Insert(const UsdStageRefPtr& stage) {
    if (!stage) {
        return Id();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Inserting a stage that is already present returns its existing id instead of adding a second
    // entry.
    for (const auto& entry : _stages) {
        if (entry.second == stage) {
            return Id::FromLongInt(entry.first);
        }
    }
    const long int id = nextStageId++;
    _stages.emplace_back(id, stage);
    return Id::FromLongInt(id);
}

UsdStageCache::Id UsdStageCache::GetId(const UsdStageRefPtr& stage) const {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& entry : _stages) {
        if (entry.second == stage) {
            return Id::FromLongInt(entry.first);
        }
    }
    return Id();
}

UsdStageRefPtr UsdStageCache::Find(Id id) const {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& entry : _stages) {
        if (entry.first == id.ToLongInt()) {
            return entry.second;
        }
    }
    return UsdStageRefPtr();
}

std::vector<UsdStageRefPtr> UsdStageCache::GetAllStages() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<UsdStageRefPtr> stages;
    stages.reserve(_stages.size());
    for (const auto& entry : _stages) {
        stages.push_back(entry.second);
    }
    return stages;
}

bool UsdStageCache::Erase(Id id) {
    UsdStageRefPtr released;  // freed after the lock: a stage's destructor may be long
    // The lock is declared after released, so it is unlocked first and the stage's destructor runs
    // without the mutex held.
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = std::find_if(_stages.begin(), _stages.end(),
                           [&](const auto& entry) { return entry.first == id.ToLongInt(); });
    if (it == _stages.end()) {
        return false;
    }
    released = std::move(it->second);
    _stages.erase(it);
    return true;
}

bool UsdStageCache::Erase(const UsdStageRefPtr& stage) {
    return Erase(GetId(stage));
}

size_t UsdStageCache::Size() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _stages.size();
}

void UsdStageCache::Clear() {
    // The same ordering as in Erase: the swapped-out stages are freed after the lock is released.
    std::vector<std::pair<long int, UsdStageRefPtr>> released;
    std::lock_guard<std::mutex> lock(_mutex);
    released.swap(_stages);
}

UsdStageCache& UsdUtilsStageCache::Get() {
    static UsdStageCache* cache = new UsdStageCache();  // usable until the process ends
    return *cache;
}

UsdGeomXform UsdGeomXform::Define(const UsdStagePtr& stage, const SdfPath& path) {
    if (!stage) {
        return UsdGeomXform();
    }
    return UsdGeomXform(stage->DefinePrim(path, TfToken("Xform")));
}

UsdGeomXform UsdGeomXform::Get(const UsdStagePtr& stage, const SdfPath& path) {
    if (!stage) {
        return UsdGeomXform();
    }
    UsdPrim prim = stage->GetPrimAtPath(path);
    // Only a prim whose type name is exactly Xform is wrapped; any other type gives an invalid
    // schema object.
    return prim.GetTypeName() == TfToken("Xform") ? UsdGeomXform(prim) : UsdGeomXform();
}

PXR_NAMESPACE_CLOSE_SCOPE
