// SdfLayer: the root layer of an in-memory stage, which holds the stage's opinions as authored.
// The authoring thread only; lives as long as its stage. SdfLayerHandle points at it.
#pragma once

#include <string>

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdStage;

class SdfLayer {
  public:
    explicit SdfLayer(const UsdStage* stage) : _stage(stage) {}
    SdfLayer(const SdfLayer&) = delete;
    SdfLayer& operator=(const SdfLayer&) = delete;

    // Every opinion as authored, as .usda text, inactive prims included.
    bool ExportToString(std::string* result) const;

  private:
    const UsdStage* _stage;
};

using SdfLayerHandle = const SdfLayer*;

PXR_NAMESPACE_CLOSE_SCOPE
