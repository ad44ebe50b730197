// Prim and attribute opinions of a layer, authored directly rather than through the stage (one
// recomposition per change block, not per prim, in the real library): SdfPrimSpec,
// SdfCreatePrimInLayer and SdfAttributeSpec. Authoring thread only; a path that is not an
// absolute prim path gives a null handle, and a second attribute of a name a Coding Error.
// The real library declares these in headers that its edit target's header brings in.
#pragma once

#include <string>

#include <pxr/pxr.h>
#include <pxr/usd/sdf/handle.h>
#include <pxr/usd/sdf/layer.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/sdf/proxyTypes.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>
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

class SdfAttributeSpec;
using SdfAttributeSpecHandle = SdfHandle<SdfAttributeSpec>;

class SdfAttributeSpec {
  public:
    static SdfAttributeSpecHandle New(const SdfPrimSpecHandle& owner, const std::string& name,
                                      const SdfValueTypeName& typeName,
                                      SdfVariability variability = SdfVariabilityVarying,
                                      bool custom = false);

    const std::string& GetName() const { return _name; }

  private:
    explicit SdfAttributeSpec(std::string name) : _name(std::move(name)) {}
    std::string _name;
};

PXR_NAMESPACE_CLOSE_SCOPE
