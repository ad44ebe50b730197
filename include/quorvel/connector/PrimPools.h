// PrimPools: the pool of pre-made prims of each population, and the pool prims retired while the
// session root was inactive (parked until they can be deactivated). Application thread only; a
// prim that cannot be made is an invalid prim.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <quorvel/connector/PopulationInfo.h>
#include <quorvel/connector/PrimCache.h>
#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

// Numbers every prototype and pool prim; shared by all pools and sessions of the process, so prim
// names never repeat while the plugin is loaded. Application thread only.
extern int primCounter;

class PrimPools {
  public:
    using Pool = PrimCache<usdrt::UsdPrim, SdfReference>;

    // A pool prim retired while the session root was inactive: it cannot be deactivated then.
    struct ParkedPrim {
        usdrt::UsdPrim prim;
        Pool::Ptr pool;
    };

    // The population's pool; null when it has none.
    Pool::Ptr find(const std::string& populationPath) const {
        const auto found = _pools.find(populationPath);
        return found == _pools.end() ? nullptr : found->second;
    }
    // Makes the population's prototypes on the stage and its pool with up to `madeNow` of its
    // prims, made in one go; the rest are owed (see makeOwed).
    void make(const UsdStageRefPtr& stage, const std::string& populationPath,
              const PopulationInfo& info, int madeNow);
    // Makes up to `count` of the prims the pools owe, in one go per pool; the number made.
    int makeOwed(int count);
    bool owePrims() const;
    // A prim made at `path` as pool prims are, as the runtime layer sees it; invalid when the
    // stage refused it.
    static usdrt::UsdPrim makePrim(std::string path, std::vector<SdfReference>& refs,
                                   bool instanceable);

    void park(usdrt::UsdPrim prim, Pool::Ptr pool) {
        _parked.push_back({std::move(prim), std::move(pool)});
    }
    bool hasParked() const { return !_parked.empty(); }
    // The parked prims, in the order they were parked; none are parked after.
    std::vector<ParkedPrim> takeParked() {
        std::vector<ParkedPrim> parked;
        parked.swap(_parked);
        return parked;
    }

    // Forgets every pool and parked prim (their prims went with the session root).
    void clear() {
        _pools.clear();
        _parked.clear();
    }

  private:
    std::map<std::string, Pool::Ptr> _pools;
    std::vector<ParkedPrim> _parked;
};

}  // namespace QuorvelOmniverseConnector
