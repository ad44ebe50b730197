#include <quorvel/connector/OmniverseSceneUpdater.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <quorvel/connector/AttributesHelper.h>
#include <quorvel/connector/Logging.h>
#include <quorvel/connector/UsdAttributesHelper.h>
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

// A new version record, unless the element's record already says the same (every item of a
// frame refreshes its element; only the first one changes anything). A record nobody else holds
// is updated in place: every element is refreshed every frame, and a new record each time
// costs two allocations per element on the application thread.
void refreshVersion(OmniverseSceneUpdater::PrimVersion::Ptr& version, int frameNum,
                    const std::string& populationPath) {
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
        OmniverseSceneUpdater::PrimVersion(frameNum, populationPath));
}

std::string pathText(const usdrt::UsdPrim& prim) {
    return prim.GetPath().GetToken().getString();
}

// Fault names of the fault memory: the element's prim, a prim below it, an attribute.
const std::string kPrimFault;
std::string attributeFault(const std::string& pathInsidePrim, const std::string& attribute) {
    return pathInsidePrim.empty() ? attribute : pathInsidePrim + " " + attribute;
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

// How a value text is parsed and stored, chosen by the attribute's type name text.
enum class ValueKind {
    Bool,
    Int,
    UChar,
    UInt,
    Int64,
    UInt64,
    Float,
    Double,
    Half,
    TimeCode,
    String,
    Token,
    Double2,
    Float2,
    Half2,
    Int2,
    Double3,
    Float3,
    Half3,
    Int3,
    Double4,
    Float4,
    Half4,
    Int4,
    Matrix2d,
    Matrix3d,
    Matrix4d,
    Quatd,
    Quatf,
    Quath,
};

// Type name texts as the runtime layer spells them. Role types ("float3 (color)") and arrays
// match nothing and are not written.
const std::unordered_map<std::string, ValueKind>& valueKinds() {
    static const std::unordered_map<std::string, ValueKind> kinds = {
        {"bool", ValueKind::Bool},         {"int", ValueKind::Int},
        {"int32_t", ValueKind::Int},       {"uint8_t", ValueKind::UChar},
        {"uchar", ValueKind::UChar},       {"uint32_t", ValueKind::UInt},
        {"uint", ValueKind::UInt},         {"int64_t", ValueKind::Int64},
        {"int64", ValueKind::Int64},       {"uint64_t", ValueKind::UInt64},
        {"uint64", ValueKind::UInt64},     {"float", ValueKind::Float},
        {"double", ValueKind::Double},     {"half", ValueKind::Half},
        {"timecode", ValueKind::TimeCode}, {"std::string", ValueKind::String},
        {"string", ValueKind::String},     {"asset", ValueKind::String},
        {"token", ValueKind::Token},       {"double2", ValueKind::Double2},
        {"float2", ValueKind::Float2},     {"half2", ValueKind::Half2},
        {"int2", ValueKind::Int2},         {"double3", ValueKind::Double3},
        {"color3d", ValueKind::Double3},   {"float3", ValueKind::Float3},
        {"color3f", ValueKind::Float3},    {"half3", ValueKind::Half3},
        {"color3h", ValueKind::Half3},     {"int3", ValueKind::Int3},
        {"double4", ValueKind::Double4},   {"float4", ValueKind::Float4},
        {"half4", ValueKind::Half4},       {"int4", ValueKind::Int4},
        {"matrix2d", ValueKind::Matrix2d}, {"matrix3d", ValueKind::Matrix3d},
        {"matrix4d", ValueKind::Matrix4d}, {"quatd", ValueKind::Quatd},
        {"quatf", ValueKind::Quatf},       {"quath", ValueKind::Quath},
    };
    return kinds;
}

// The write memo's kind before a type is known, and for a type whose values are not written.
constexpr int kKindUnknown = -1;
constexpr int kNotWritten = -2;

GfHalf toHalf(double value) {
    return GfHalf(static_cast<float>(value));
}

// Truncates toward zero. A number outside int (or NaN) has no int value: converting it would be
// undefined, so it is refused like an out-of-range int text.
int toInt(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        throw std::out_of_range("int vector component out of range: " + std::to_string(value));
    }
    return static_cast<int>(value);
}

template <typename Vec, typename Source, typename Convert>
Vec convertVector(const Source& source, Convert convert) {
    Vec result;
    for (size_t i = 0; i < Source::dimension; ++i) {
        result[i] = convert(source[i]);
    }
    return result;
}

template <typename Matrix>
Matrix stringToMatrix(std::string& text, int dimension) {
    std::vector<double> list = stringToDoubleVector(text, dimension * dimension);
    return Matrix(vecToMatrix(list, dimension));
}

// Quaternion texts list the real part first; checked access raises std::out_of_range when the
// list failed, as for the vector types.
template <typename Quat, typename Convert>
Quat stringToQuat(std::string& text, Convert convert) {
    const std::vector<double> list = stringToDoubleVector(text, 4);
    return Quat(convert(list.at(0)), convert(list.at(1)), convert(list.at(2)), convert(list.at(3)));
}

void writeValue(const usdrt::UsdAttribute& attribute, ValueKind kind, std::string& value) {
    const auto asFloat = [](double v) { return static_cast<float>(v); };
    const auto asDouble = [](double v) { return v; };
    switch (kind) {
        case ValueKind::Bool:
            attribute.Set(value == "true");
            break;
        case ValueKind::Int:
            attribute.Set(static_cast<int32_t>(std::stoi(value)));
            break;
        case ValueKind::UChar:
            attribute.Set(static_cast<uint8_t>(std::stoul(value)));
            break;
        case ValueKind::UInt:
            attribute.Set(static_cast<uint32_t>(std::stoul(value)));
            break;
        case ValueKind::Int64:
            attribute.Set(static_cast<int64_t>(std::stol(value)));
            break;
        case ValueKind::UInt64:
            attribute.Set(static_cast<uint64_t>(std::stoull(value)));
            break;
        case ValueKind::Float:
            attribute.Set(std::stof(value));
            break;
        case ValueKind::Double:
            attribute.Set(textToDouble(value));
            break;
        case ValueKind::Half:
            attribute.Set(GfHalf(std::stof(value)));
            break;
        case ValueKind::TimeCode:
            attribute.Set(SdfTimeCode(textToDouble(value)));
            break;
        case ValueKind::String:
            attribute.Set(value);
            break;
        case ValueKind::Token:
            attribute.Set(usdrt::TfToken(value));
            break;
        case ValueKind::Double2:
            attribute.Set(stringToGfVec2d(value));
            break;
        case ValueKind::Float2:
            attribute.Set(convertVector<GfVec2f>(stringToGfVec2d(value), asFloat));
            break;
        case ValueKind::Half2:
            attribute.Set(convertVector<GfVec2h>(stringToGfVec2d(value), toHalf));
            break;
        case ValueKind::Int2:
            attribute.Set(convertVector<GfVec2i>(stringToGfVec2d(value), toInt));
            break;
        case ValueKind::Double3:
            attribute.Set(stringToGfVec3d(value));
            break;
        case ValueKind::Float3:
            attribute.Set(convertVector<GfVec3f>(stringToGfVec3d(value), asFloat));
            break;
        case ValueKind::Half3:
            attribute.Set(convertVector<GfVec3h>(stringToGfVec3d(value), toHalf));
            break;
        case ValueKind::Int3:
            attribute.Set(convertVector<GfVec3i>(stringToGfVec3d(value), toInt));
            break;
        case ValueKind::Double4:
            attribute.Set(stringToGfVec4d(value));
            break;
        case ValueKind::Float4:
            attribute.Set(convertVector<GfVec4f>(stringToGfVec4d(value), asFloat));
            break;
        case ValueKind::Half4:
            attribute.Set(convertVector<GfVec4h>(stringToGfVec4d(value), toHalf));
            break;
        case ValueKind::Int4:
            attribute.Set(convertVector<GfVec4i>(stringToGfVec4d(value), toInt));
            break;
        case ValueKind::Matrix2d:
            attribute.Set(stringToMatrix<GfMatrix2d>(value, 2));
            break;
        case ValueKind::Matrix3d:
            attribute.Set(stringToMatrix<GfMatrix3d>(value, 3));
            break;
        case ValueKind::Matrix4d:
            attribute.Set(stringToMatrix<GfMatrix4d>(value, 4));
            break;
        case ValueKind::Quatd:
            attribute.Set(stringToQuat<GfQuatd>(value, asDouble));
            break;
        case ValueKind::Quatf:
            attribute.Set(stringToQuat<GfQuatf>(value, asFloat));
            break;
        case ValueKind::Quath:
            attribute.Set(stringToQuat<GfQuath>(value, toHalf));
            break;
    }
}

// "position": the text's matrix goes to the prim's world matrix; a "WRL" matrix is first scaled
// row by row by the parent's world scale.
void writePosition(const usdrt::UsdPrim& prim, const std::string& value) {
    std::array<double, 16> m{};
    const PositionKind kind = stringToPositionMatrix(value, m);
    if (kind == PositionKind::Ignored) {
        return;
    }
    GfMatrix4d matrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
                      m[12], m[13], m[14], m[15]);
    if (kind == PositionKind::WorldMatrix) {
        const usdrt::UsdPrim parent = prim.GetParent();
        if (parent.IsValid()) {
            const usdrt::RtXformable parentXform(parent);
            parentXform.SetWorldXformFromUsd();
            GfVec3f scale;
            if (parentXform.GetWorldScaleAttr().Get(&scale)) {
                for (int row = 0; row < 3; ++row) {
                    for (int column = 0; column < 4; ++column) {
                        matrix[row][column] *= static_cast<double>(scale[row]);
                    }
                }
            }
        }
    }
    usdrt::RtXformable(prim).CreateFabricHierarchyWorldMatrixAttr(GfMatrix4d(1.0)).Set(matrix);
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
        _cache[populationPath] = pool;
        pool->fill();
        changed = true;
    }
    return changed;
}

bool OmniverseSceneUpdater::getOrCreatePrim(std::string& primPath, std::string& pathInsidePrim,
                                            std::string& populationPath, usdrt::UsdPrim& prim,
                                            int frameNum, bool& created) {
    if (!_connector) {
        return false;
    }
    const usdrt::UsdStageRefPtr runtimeStage = _connector->getUsdrtStage();
    if (!runtimeStage) {
        return false;
    }
    _frameNum = frameNum;
    prim = runtimeStage->GetPrimAtPath(usdrt::SdfPath(primPath), true);
    if (prim.IsValid()) {
        // An element of a population without pool lives at its own path and is found here; it is
        // still refreshed, or the next full frame would retire an element it just mentioned.
        const auto version = _allPrimVersions.find(primPath);
        if (version != _allPrimVersions.end()) {
            refreshVersion(version->second, frameNum, populationPath);
        }
        _faults.resolve(primPath, kPrimFault);
    } else {
        if (populationPath.empty()) {
            return false;
        }
        ElementIndex::Entries* recorded = findElement(primPath);
        if (recorded && refind(recorded->prim->second)) {
            prim = recorded->prim->second;
            if (recorded->version == _allPrimVersions.end()) {
                recorded->version = _allPrimVersions.try_emplace(primPath).first;
            }
            refreshVersion(recorded->version->second, frameNum, populationPath);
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
                    // element lives on as the frame says; there is just nothing to write to.
                    if (recorded->version == _allPrimVersions.end()) {
                        recorded->version = _allPrimVersions.try_emplace(primPath).first;
                    }
                    refreshVersion(recorded->version->second, frameNum, populationPath);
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
                forgetElement(primPath);  // before the map entries its key views point into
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
                std::vector<SdfReference> refs = pool->getRefs();
                prim = allocatePrim(primPath, refs, pool->isInstanceable());
                if (!prim.IsValid()) {
                    if (_faults.report(primPath, kPrimFault, frameNum)) {
                        QV_LOG("error") << "Could not make the prim of element " << primPath << ": "
                                        << whyNotMade(stage, primPath);
                    }
                    return false;
                }
                _connector->notePrimMade(primPath);  // removed with the session
            }
            if (stage) {
                stage->GetPrimAtPath(SdfPath(pathText(prim))).SetActive(true);
            }
            created = true;
            _faults.resolve(primPath, kPrimFault);
            const auto primEntry = _allPrims.insert_or_assign(primPath, prim).first;
            const auto versionEntry = _allPrimVersions.insert_or_assign(
                primPath, PrimVersion::makePtr(PrimVersion(frameNum, populationPath)));
            elementIndex().entries[primEntry->first] = {primEntry, versionEntry.first};
        }
    }
    if (!pathInsidePrim.empty()) {
        const std::string fullPath = pathText(prim) + pathInsidePrim;
        prim = runtimeStage->GetPrimAtPath(usdrt::SdfPath(fullPath), true);
        if (!prim.IsValid()) {
            if (_faults.report(primPath, pathInsidePrim, frameNum)) {
                QV_LOG("info") << "Could not set prim attribut. Prim was not found: " << fullPath;
            }
            return false;
        }
        _faults.resolve(primPath, pathInsidePrim);
    }
    return true;
}

bool OmniverseSceneUpdater::poolsReachable() const {
    const UsdStageRefPtr stage = _connector ? _connector->getStage() : nullptr;
    if (!stage) {
        return false;
    }
    static const SdfPath rootPath(UsdHelper::sessionPrimPath);
    const pxr::UsdPrim root = stage->GetPrimAtPath(rootPath);
    return root.IsValid() && root.IsActive();
}

bool OmniverseSceneUpdater::takeOutageEnded() {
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
        _connector->getStage()->GetPrimAtPath(SdfPath(pathText(prim))).SetActive(false);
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

OmniverseSceneUpdater::ElementIndex& OmniverseSceneUpdater::elementIndex() {
    if (!_elementIndex.built) {
        _elementIndex.entries.clear();
        for (auto entry = _allPrims.begin(); entry != _allPrims.end(); ++entry) {
            _elementIndex.entries[entry->first] = {entry, _allPrimVersions.find(entry->first)};
        }
        _elementIndex.built = true;
    }
    return _elementIndex;
}

OmniverseSceneUpdater::ElementIndex::Entries* OmniverseSceneUpdater::findElement(
    const std::string& primPath) {
    auto& entries = elementIndex().entries;
    const auto found = entries.find(primPath);
    return found == entries.end() ? nullptr : &found->second;
}

void OmniverseSceneUpdater::forgetElement(const std::string& primPath) {
    elementIndex().entries.erase(primPath);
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
                stage->RemovePrim(SdfPath(path));
                _connector->forgetPrimMade(path);
            }
        }
    }
    _faults.forget(primPath);
    forgetElement(primPath);  // before the map entries its key views point into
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

void OmniverseSceneUpdater::applyOperation(std::string& primPath, std::string& pathInsidePrim,
                                           std::string& populationPath, std::string& attribute,
                                           std::string& value, int frameNum) {
    usdrt::UsdPrim prim;
    bool created = false;
    if (!getOrCreatePrim(primPath, pathInsidePrim, populationPath, prim, frameNum, created)) {
        return;
    }
    const auto pending = _delayedUpdates.find(primPath);
    if (pending != _delayedUpdates.end()) {
        if (!pending->second) {
            pending->second = std::make_shared<DelayedUpdateList>();
        }
        pending->second->push_back(
            DelayedUpdate::makePtr(DelayedUpdate(attribute, value, pathInsidePrim)));
        return;
    }
    if (created) {
        auto list = std::make_shared<DelayedUpdateList>();
        list->push_back(DelayedUpdate::makePtr(DelayedUpdate(attribute, value, pathInsidePrim)));
        _delayedUpdates[primPath] = std::move(list);
        return;
    }
    applyOperation(std::move(prim), attribute, value, &primPath, pathInsidePrim);
}

void OmniverseSceneUpdater::applyOperation(usdrt::UsdPrim prim, std::string& attribute,
                                           std::string& value) {
    static const std::string noPathInside;
    applyOperation(std::move(prim), attribute, value, nullptr, noPathInside);
}

void OmniverseSceneUpdater::applyOperation(usdrt::UsdPrim prim, std::string& attribute,
                                           std::string& value, const std::string* element,
                                           const std::string& pathInsidePrim) {
    if (attribute == "position") {
        if (prim.IsValid()) {
            writePosition(prim, value);
        }
        return;
    }
    if (_writeMemo.attribute != attribute) {
        _writeMemo.name = usdrt::TfToken(attribute);
        _writeMemo.attribute = attribute;
    }
    const usdrt::TfToken& name = _writeMemo.name;
    // One lookup on the common path; HasAttribute only tells a missing attribute from one whose
    // type the runtime layer cannot hold (then there is no type to write, and nothing is said).
    const usdrt::UsdAttribute usdrtAttribute = prim.GetAttribute(name);
    if (!usdrtAttribute.IsValid()) {
        if (!prim.IsValid() || !prim.HasAttribute(name)) {
            // Once per element and attribute: a model may write it to every element every frame.
            const std::string owner = element ? *element : pathText(prim);
            if (_faults.report(owner, attributeFault(pathInsidePrim, attribute), _frameNum)) {
                QV_LOG("info") << "Attribute was not found: " << attribute << std::endl;
            }
        }
        return;
    }
    if (_faults.size() != 0) {
        _faults.resolve(element ? *element : pathText(prim),
                        attributeFault(pathInsidePrim, attribute));
    }
    const usdrt::SdfValueTypeName type = usdrtAttribute.GetTypeName();
    if (_writeMemo.kind == kKindUnknown || type != _writeMemo.type) {
        const auto& kinds = valueKinds();
        const auto kind = kinds.find(type.GetAsString());
        _writeMemo.type = type;
        _writeMemo.kind = kind == kinds.end() ? kNotWritten : static_cast<int>(kind->second);
    }
    if (_writeMemo.kind == kNotWritten) {
        return;
    }
    writeValue(usdrtAttribute, static_cast<ValueKind>(_writeMemo.kind), value);
}

void OmniverseSceneUpdater::applyVariant(std::string& primPath, std::string& pathInsidePrim,
                                         std::string& populationPath, std::string& variantSet,
                                         std::string& variant, int frameNum) {
    usdrt::UsdPrim prim;
    bool created = false;
    if (!getOrCreatePrim(primPath, pathInsidePrim, populationPath, prim, frameNum, created)) {
        return;
    }
    const UsdStageRefPtr stage = _connector->getStage();
    if (!stage) {
        return;
    }
    const pxr::UsdPrim usdPrim = stage->GetPrimAtPath(SdfPath(pathText(prim)));
    if (!usdPrim.IsValid()) {
        return;
    }
    const UsdVariantSet set = usdPrim.GetVariantSet(variantSet);
    if (set.IsValid()) {
        set.SetVariantSelection(variant);
    }
}

void OmniverseSceneUpdater::postDelayedUpdates() {
    if (!_connector || !_connector->getUsdrtStage()) {
        return;
    }
    settleParkedPrims();
    const usdrt::UsdStageRefPtr runtimeStage = _connector->getUsdrtStage();
    std::exception_ptr firstError;
    for (auto it = _delayedUpdates.begin(); it != _delayedUpdates.end();) {
        const auto recorded = _allPrims.find(it->first);
        if (recorded == _allPrims.end() || !refind(recorded->second)) {
            ++it;  // kept until the element has a prim again or a full frame drops it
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
        for (const DelayedUpdate::Ptr& update : *list) {
            if (!update) {
                continue;
            }
            std::string name = update->name;
            std::string value = update->value;
            usdrt::UsdPrim target = prim;
            if (!update->pathInsidePrim.empty()) {
                const std::string fullPath = pathText(prim) + update->pathInsidePrim;
                target = runtimeStage->GetPrimAtPath(usdrt::SdfPath(fullPath), true);
                if (!target.IsValid()) {
                    if (_faults.report(primPath, update->pathInsidePrim, _frameNum)) {
                        QV_LOG("info")
                            << "Could not set prim attribut. Prim was not found: " << fullPath;
                    }
                    continue;
                }
            }
            try {
                applyOperation(target, name, value, &primPath, update->pathInsidePrim);
            } catch (const std::exception& error) {
                QV_LOG("error") << "Deferred value of " << name << " on " << primPath
                                << " dropped: " << error.what();
                if (!firstError) {
                    firstError = std::current_exception();
                }
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

void OmniverseSceneUpdater::clearDelayedUpdates() {
    settleParkedPrims();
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
