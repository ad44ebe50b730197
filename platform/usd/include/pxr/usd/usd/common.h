// Handle types shared by the stage classes: UsdStageRefPtr is a counted pointer to a stage.
// Declarations only.
#pragma once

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
using UsdStagePtr = std::shared_ptr<UsdStage>;

// One prim's authored data; shared by every handle to the prim (defined inside the library).
struct Usd_PrimData;
using Usd_PrimDataHandle = std::shared_ptr<Usd_PrimData>;

PXR_NAMESPACE_CLOSE_SCOPE
