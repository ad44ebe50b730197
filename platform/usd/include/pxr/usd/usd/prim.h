// UsdPrim: a counted handle to one prim of a stage; copies share the prim, and a handle to a
// removed prim (or one under an inactive ancestor) reports invalid. The authoring thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pxr/base/tf/token.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/common.h>
#include <pxr/usd/usd/references.h>
#include <pxr/usd/usd/variantSets.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdPrim {
  public:
    UsdPrim() = default;
    explicit UsdPrim(Usd_PrimDataHandle data) : _data(std::move(data)) {}

    // On its stage, not removed, and no ancestor inactive.
    bool IsValid() const;
    explicit operator bool() const { return IsValid(); }

    const SdfPath& GetPath() const;
    TfToken GetName() const;
    bool IsPseudoRoot() const;
    // The parent prim ("/" for root prims); invalid for the pseudo-root and invalid prims.
    UsdPrim GetParent() const;
    // Authored children in authoring order; none for an inactive prim, as on a composed stage.
    std::vector<UsdPrim> GetChildren() const;

    TfToken GetTypeName() const;
    bool SetTypeName(const TfToken& typeName) const;
    SdfSpecifier GetSpecifier() const;
    bool SetSpecifier(SdfSpecifier specifier) const;
    // Specifier def (or class) here and on every ancestor.
    bool IsDefined() const;

    bool SetActive(bool active) const;
    bool IsActive() const;
    bool HasAuthoredActive() const;
    bool ClearActive() const;

    UsdReferences GetReferences() const { return UsdReferences(_data); }

    // Returns the attribute, created when missing. An existing attribute of another type, or a
    // name that is not a namespaced identifier, gives an invalid attribute and a line on stderr.
    UsdAttribute CreateAttribute(const TfToken& name, const SdfValueTypeName& typeName,
                                 bool custom = true,
                                 SdfVariability variability = SdfVariabilityVarying) const;
    UsdAttribute GetAttribute(const TfToken& name) const;
    bool HasAttribute(const TfToken& name) const;
    std::vector<UsdAttribute> GetAttributes() const;
    bool RemoveProperty(const TfToken& name) const;

    UsdVariantSets GetVariantSets() const { return UsdVariantSets(_data); }
    UsdVariantSet GetVariantSet(const std::string& setName) const {
        return UsdVariantSet(_data, setName);
    }
    bool HasVariantSets() const;

    bool operator==(const UsdPrim& other) const { return _data == other._data; }
    bool operator!=(const UsdPrim& other) const { return _data != other._data; }

    // For the runtime stage layer: one opaque slot per prim where it keeps the prim's runtime
    // values. The slot lives as long as the prim's data.
    void* _GetRuntimeData() const;
    void _SetRuntimeData(std::shared_ptr<void> data) const;
    const Usd_PrimDataHandle& _GetData() const { return _data; }

  private:
    Usd_PrimDataHandle _data;
};

// The result of a traversal: prims in depth-first order.
class UsdPrimRange {
  public:
    UsdPrimRange() = default;
    explicit UsdPrimRange(std::vector<UsdPrim> prims) : _prims(std::move(prims)) {}
    std::vector<UsdPrim>::const_iterator begin() const { return _prims.begin(); }
    std::vector<UsdPrim>::const_iterator end() const { return _prims.end(); }
    size_t size() const { return _prims.size(); }
    bool empty() const { return _prims.empty(); }

  private:
    std::vector<UsdPrim> _prims;
};

PXR_NAMESPACE_CLOSE_SCOPE
