/*
 * Makes and keeps per-population pools of prims, named from one shared running counter. make
 * builds a population's pool, fills part of it at once through a single batched allocation, and
 * records the rest as owed. makeOwed then spreads later creation across the pools until a count is
 * reached, and owePrims tells whether any pool still waits. Prims are authored on the USD stage
 * and handed out as the runtime stage's view of the same path.
 */
#include <quorvel/connector/PrimPools.h>

#include <algorithm>

#include <quorvel/connector/Logging.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/UsdHelper.h>

namespace QuorvelOmniverseConnector {

// Shared by the single and batched allocators and passed to UsdHelper::prepareCache. Starting at
// -1 makes the first pre-incremented name end in 0.
int primCounter = -1;

namespace {

// The allocator every pool uses: the next numbered prim under the session root.
usdrt::UsdPrim nextPoolPrim(std::vector<SdfReference>& refs, bool instanceable) {
    ++primCounter;
    return PrimPools::makePrim(UsdHelper::poolPrimPrefix + std::to_string(primCounter), refs,
                               instanceable);
}

// What filling a pool with nextPoolPrim makes, in the same order, made in one go.
std::vector<usdrt::UsdPrim> poolPrims(int count, std::vector<SdfReference>& refs) {
    OmniverseConnectorPtr connector = OmniverseConnector::get();
    std::vector<std::string> paths;
    // A negative count reserves nothing, and the loop below then makes no paths.
    paths.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        paths.push_back(UsdHelper::poolPrimPrefix + std::to_string(++primCounter));
    }
    const std::vector<pxr::UsdPrim> made =
        UsdHelper::allocatePrims(connector->getStage(), paths, refs);
    const usdrt::UsdStageRefPtr runtimeStage = connector->getUsdrtStage();
    std::vector<usdrt::UsdPrim> prims(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // A path whose USD prim failed, or every path when there is no runtime stage, keeps a
        // default invalid prim at its index, so positions still match the paths.
        if (made[i].IsValid() && runtimeStage) {
            prims[i] = runtimeStage->GetPrimAtPath(usdrt::SdfPath(paths[i]), true);
        }
    }
    return prims;
}

}  // namespace

usdrt::UsdPrim PrimPools::makePrim(std::string path, std::vector<SdfReference>& refs,
                                   bool instanceable) {
    OmniverseConnectorPtr connector = OmniverseConnector::get();
    const pxr::UsdPrim made =
        UsdHelper::allocatePrim(connector->getStage(), path, refs, instanceable);
    usdrt::UsdStageRefPtr runtimeStage = connector->getUsdrtStage();
    if (!made.IsValid() || !runtimeStage) {
        return usdrt::UsdPrim();
    }
    return runtimeStage->GetPrimAtPath(usdrt::SdfPath(path), true);
}

void PrimPools::make(const UsdStageRefPtr& stage, const std::string& populationPath,
                     const PopulationInfo& info, int madeNow) {
    std::vector<SdfReference> refs =
        UsdHelper::prepareCache(stage, info.assets, info.instanceable, primCounter);
    if (info.cacheSize > 0 && refs.empty()) {
        // Said as the step that asked for the pool.
        SimpleLogger("info", "prepareCache", __LINE__)
            << "Population " << populationPath
            << " has no assets: its pool prims reference nothing";
    }
    Pool::Ptr pool = Pool::makePtr(info.cacheSize, nextPoolPrim, refs, info.instanceable);
    pool->setBatchAllocator([](int count, std::vector<SdfReference>& poolRefs,
                               bool /*instanceable*/) { return poolPrims(count, poolRefs); });
    _pools[populationPath] = pool;
    // Filled as fill() would, with the prims made in one go.
    const int now = std::clamp(madeNow, 0, std::max(info.cacheSize, 0));
    for (usdrt::UsdPrim& prim : poolPrims(now, refs)) {
        pool->push(std::move(prim));
    }
    pool->owe(info.cacheSize - now);
}

int PrimPools::makeOwed(int count) {
    int made = 0;
    for (auto& entry : _pools) {
        if (made >= count) {
            break;
        }
        // Pools are visited in map order and each is asked only for what is still missing, so
        // earlier pools fill first.
        made += entry.second->makeOwed(count - made);
    }
    return made;
}

bool PrimPools::owePrims() const {
    return std::any_of(_pools.begin(), _pools.end(),
                       [](const auto& entry) { return entry.second->owed() > 0; });
}

}  // namespace QuorvelOmniverseConnector
