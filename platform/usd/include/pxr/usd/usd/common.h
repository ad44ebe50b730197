// Handle types shared by the stage classes: UsdStageRefPtr is a counted pointer to a stage.
// Declarations only.
#pragma once

#include <cstddef>
#include <memory>

#include <pxr/pxr.h>
#include <pxr/usd/usd/timeCode.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdStage;
class UsdPrim;
class UsdAttribute;
class UsdStageCache;
class VtValue;
using UsdStageRefPtr = std::shared_ptr<UsdStage>;

// A weak handle to a stage, like the real UsdStagePtr: it does not keep the stage alive and
// reads false once the stage is gone.
class UsdStagePtr {
  public:
    UsdStagePtr() = default;
    UsdStagePtr(std::nullptr_t) {}
    UsdStagePtr(const UsdStageRefPtr& stage) : _stage(stage) {}

    UsdStage* operator->() const { return _stage.lock().get(); }
    explicit operator bool() const { return !_stage.expired(); }
    bool IsExpired() const { return _stage.expired(); }

  private:
    std::weak_ptr<UsdStage> _stage;
};

// One prim's authored data; shared by every handle to the prim (defined inside the library).
struct Usd_PrimData;
using Usd_PrimDataHandle = std::shared_ptr<Usd_PrimData>;

PXR_NAMESPACE_CLOSE_SCOPE
