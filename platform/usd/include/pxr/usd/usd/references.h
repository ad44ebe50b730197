// UsdReferences: edits the reference list of one prim (recorded and exported, never resolved;
// read it back as the prim's "references" metadata). The thread that authors the stage only;
// false when the prim is not on the stage or a reference's prim path is relative.
#pragma once

#include <vector>

#include <pxr/usd/sdf/reference.h>
#include <pxr/usd/usd/common.h>
#include <pxr/usd/usd/prim.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdReferences {
  public:
    explicit UsdReferences(Usd_PrimDataHandle prim) : _prim(std::move(prim)) {}

    // Replaces the list by exactly these references.
    bool SetReferences(const std::vector<SdfReference>& references) const;
    bool AddReference(const SdfReference& reference) const;
    bool AddReference(const std::string& assetPath, const SdfPath& primPath = SdfPath()) const {
        return AddReference(SdfReference(assetPath, primPath));
    }
    bool ClearReferences() const;

  private:
    Usd_PrimDataHandle _prim;
};

PXR_NAMESPACE_CLOSE_SCOPE
