// usdrt::UsdStage: the runtime view of a stage of the USD stage cache, found by its id. Values
// live in the runtime layer's own store (one per stage, shared by every attach to it); structure
// comes from the USD stage. Authoring thread only; a stage attached to an unknown id holds no
// stage and finds nothing. Follows the platform's Attach by USD stage id (the reader-writer id
// is not used); leaves out stage creation, layers and queries.
#pragma once

#include <cstdint>
#include <memory>

#include <omni/fabric/IFabric.h>
#include <pxr/usd/usd/common.h>
#include <usdrt/scenegraph/usd/sdf/path.h>
#include <usdrt/scenegraph/usd/usd/prim.h>

namespace usdrt {

class UsdStage;
using UsdStageRefPtr = std::shared_ptr<UsdStage>;

struct Rt_StageStore;

class UsdStage {
  public:
    // Always returns a stage object; without a USD stage of that id in the stage cache (never
    // used, or erased) it holds no stage and finds nothing.
    static UsdStageRefPtr Attach(omni::fabric::UsdStageId stageId,
                                 omni::fabric::StageReaderWriterId stageReaderWriterId = {});

    UsdStage(pxr::UsdStageRefPtr stage, long int stageId, std::shared_ptr<Rt_StageStore> store);

    bool HasUsdStage() const { return static_cast<bool>(_stage); }
    long int GetStageId() const { return _stageId; }
    const pxr::UsdStageRefPtr& GetUsdStage() const { return _stage; }

    // The prim at that path, also one authored on the USD stage after the attach. With
    // populateFromUsd false only prims that the runtime store already holds are found.
    UsdPrim GetPrimAtPath(const SdfPath& path, bool populateFromUsd = true) const;
    bool HasPrimAtPath(const SdfPath& path) const { return GetPrimAtPath(path).IsValid(); }

    // Writes every runtime value set since the last write back onto the USD stage (attributes
    // missing there are created as custom attributes), so an export shows them. False without
    // a stage.
    bool WriteToStage() const;

  private:
    pxr::UsdStageRefPtr _stage;
    long int _stageId;
    std::shared_ptr<Rt_StageStore> _store;  // empty without a stage
};

}  // namespace usdrt
