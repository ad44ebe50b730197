// UsdEditTarget: where the stage's authoring goes; the stand-in stage has one layer, its root
// layer, and maps scene paths to themselves. Plain value type.
#pragma once

#include <pxr/pxr.h>
#include <pxr/usd/sdf/layer.h>
#include <pxr/usd/sdf/layerOpinions.h>
#include <pxr/usd/sdf/path.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdEditTarget {
  public:
    UsdEditTarget() = default;
    explicit UsdEditTarget(const SdfLayerHandle& layer) : _layer(layer) {}

    bool IsValid() const { return _layer != nullptr; }
    const SdfLayerHandle& GetLayer() const { return _layer; }
    SdfPath MapToSpecPath(const SdfPath& scenePath) const { return scenePath; }

  private:
    SdfLayerHandle _layer = nullptr;
};

PXR_NAMESPACE_CLOSE_SCOPE
