// UsdVariantSet / UsdVariantSets: variant sets of one prim and their selections (recorded and
// exported; the variants' contents are not composed). The authoring thread only; false on failure.
#pragma once

#include <string>
#include <vector>

#include <pxr/usd/usd/common.h>
#include <pxr/usd/usd/prim.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdVariantSet {
  public:
    UsdVariantSet(Usd_PrimDataHandle prim, const std::string& name)
        : _prim(std::move(prim)), _name(name) {}

    // Valid whenever its prim is: a selection may be authored for a set the prim lacks.
    bool IsValid() const;
    explicit operator bool() const { return IsValid(); }
    const std::string& GetName() const { return _name; }

    bool AddVariant(const std::string& variantName);
    std::vector<std::string> GetVariantNames() const;
    bool HasAuthoredVariant(const std::string& variantName) const;
    // "" when no selection is authored.
    std::string GetVariantSelection() const;
    bool SetVariantSelection(const std::string& variantName);
    bool ClearVariantSelection();

  private:
    Usd_PrimDataHandle _prim;
    std::string _name;
};

class UsdVariantSets {
  public:
    explicit UsdVariantSets(Usd_PrimDataHandle prim) : _prim(std::move(prim)) {}

    // Adds the set (kept when present) and returns it.
    UsdVariantSet AddVariantSet(const std::string& setName);
    UsdVariantSet GetVariantSet(const std::string& setName) const {
        return UsdVariantSet(_prim, setName);
    }
    std::vector<std::string> GetNames() const;
    bool HasVariantSet(const std::string& setName) const;
    std::string GetVariantSelection(const std::string& setName) const {
        return GetVariantSet(setName).GetVariantSelection();
    }
    bool SetSelection(const std::string& setName, const std::string& variantName) {
        return GetVariantSet(setName).SetVariantSelection(variantName);
    }

  private:
    Usd_PrimDataHandle _prim;
};

PXR_NAMESPACE_CLOSE_SCOPE
