// SdfPrimSpec: a prim's opinions in a layer, authored without going through the stage (one
// recomposition per change block, not per prim, in the real library). Authoring thread only;
// SdfCreatePrimInLayer returns a null handle for a path that is not an absolute prim path.
#pragma once

#include <pxr/pxr.h>
#include <pxr/usd/sdf/handle.h>
#include <pxr/usd/sdf/layer.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/sdf/proxyTypes.h>
#include <pxr/usd/usd/common.h>

PXR_NAMESPACE_OPEN_SCOPE

class SdfPrimSpec {
  public:
    explicit SdfPrimSpec(Usd_PrimDataHandle prim) : _prim(std::move(prim)) {}

    SdfPath GetPath() const;
    void SetActive(bool value);
    SdfReferencesProxy GetReferenceList() const { return SdfReferencesProxy(_prim); }

  private:
    friend class SdfAttributeSpec;
    Usd_PrimDataHandle _prim;
};

using SdfPrimSpecHandle = SdfHandle<SdfPrimSpec>;

// The prim spec at that path in the layer, made with "over" specs for it and missing ancestors
// when it has none.
SdfPrimSpecHandle SdfCreatePrimInLayer(const SdfLayerHandle& layer, const SdfPath& primPath);

PXR_NAMESPACE_CLOSE_SCOPE
