// SdfLayer: the root layer of an in-memory stage, which holds the stage's opinions as authored.
// The authoring thread only; lives as long as its stage. SdfLayerHandle points at it.
#pragma once

#include <string>

#include <pxr/pxr.h>
#include <pxr/usd/sdf/handle.h>
#include <pxr/usd/sdf/path.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdStage;
class SdfPrimSpec;

class SdfLayer {
  public:
    explicit SdfLayer(UsdStage* stage) : _stage(stage) {}
    SdfLayer(const SdfLayer&) = delete;
    SdfLayer& operator=(const SdfLayer&) = delete;

    // Every opinion as authored, as .usda text, inactive prims included.
    bool ExportToString(std::string* result) const;
    // The prim spec at that path; null when the layer has none.
    SdfHandle<SdfPrimSpec> GetPrimAtPath(const SdfPath& path) const;

  private:
    friend SdfHandle<SdfPrimSpec> SdfCreatePrimInLayer(SdfLayer* const& layer,
                                                       const SdfPath& primPath);
    UsdStage* _stage;
};

using SdfLayerHandle = SdfLayer*;

PXR_NAMESPACE_CLOSE_SCOPE
