// UsdPrim: a counted handle to one prim of a stage; copies share the prim, and a handle to a
// removed prim (or one under an inactive ancestor) reports invalid. The authoring thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/usd/common.h>

PXR_NAMESPACE_OPEN_SCOPE

// Declared here, defined in their own headers (attribute.h, references.h, variantSets.h), which
// callers include to use them.
class UsdReferences;
class UsdVariantSet;
class UsdVariantSets;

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
    // The children a traversal shows, in authoring order: active and defined ("def", not "over"
    // or "class"), as the real library's default predicate; none for an inactive prim.
    std::vector<UsdPrim> GetChildren() const;
    // Every child, in authoring order; none for an inactive prim, as on a composed stage.
    std::vector<UsdPrim> GetAllChildren() const;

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

    UsdReferences GetReferences() const;

    // Authored metadata by key: "active" (bool), "references" (SdfReferenceListOp) and
    // "variantSelection" (SdfVariantSelectionMap); false when none is authored or for other keys.
    bool GetMetadata(const TfToken& key, VtValue* value) const;
    template <typename T>
    bool GetMetadata(const TfToken& key, T* value) const {
        VtValue held;
        if (!value || !GetMetadata(key, &held) || !held.IsHolding<T>()) {
            return false;
        }
        *value = held.UncheckedGet<T>();
        return true;
    }

    // Returns the attribute, created when missing; an existing one is returned as it is, even
    // with another type. A name that is not a namespaced identifier gives an invalid attribute
    // and a line on stderr.
    UsdAttribute CreateAttribute(const TfToken& name, const SdfValueTypeName& typeName,
                                 bool custom = true,
                                 SdfVariability variability = SdfVariabilityVarying) const;
    UsdAttribute GetAttribute(const TfToken& name) const;
    bool HasAttribute(const TfToken& name) const;
    std::vector<UsdAttribute> GetAttributes() const;
    // The attributes with an authored opinion; every attribute of this stage is authored (it
    // has no schema fallbacks), so these are GetAttributes().
    std::vector<UsdAttribute> GetAuthoredAttributes() const;
    bool RemoveProperty(const TfToken& name) const;

    UsdVariantSets GetVariantSets() const;
    UsdVariantSet GetVariantSet(const std::string& setName) const;
    bool HasVariantSets() const;

    bool operator==(const UsdPrim& other) const { return _data == other._data; }
    bool operator!=(const UsdPrim& other) const { return _data != other._data; }

  private:
    Usd_PrimDataHandle _data;
};

PXR_NAMESPACE_CLOSE_SCOPE
