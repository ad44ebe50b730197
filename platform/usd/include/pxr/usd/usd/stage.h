// UsdStage: an in-memory stage of prims found by path in a hash map; authors prims, removes them
// and writes .usda text. Not thread-safe: one thread authors. Failures: invalid prim or false.
#pragma once

#include <memory>
#include <string>

#include <pxr/usd/sdf/layer.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/usd/common.h>
#include <pxr/usd/usd/editTarget.h>
#include <pxr/usd/usd/prim.h>

PXR_NAMESPACE_OPEN_SCOPE

class Usd_PathIndex;
// Defined in primRange.h, which callers of Traverse include.
class UsdPrimRange;

class UsdStage : public std::enable_shared_from_this<UsdStage> {
  public:
    static UsdStageRefPtr CreateInMemory(const std::string& identifier = "anon.usda");

    ~UsdStage();
    UsdStage(const UsdStage&) = delete;
    UsdStage& operator=(const UsdStage&) = delete;

    const std::string& GetIdentifier() const { return _identifier; }

    // The prim at an absolute path; invalid when missing, removed, or under an inactive prim.
    UsdPrim GetPrimAtPath(const SdfPath& path) const;
    UsdPrim GetPseudoRoot() const;
    // The prim as "def" with this type (kept when typeName is empty); missing or "over"
    // ancestors become typeless "def" prims.
    UsdPrim DefinePrim(const SdfPath& path, const TfToken& typeName = TfToken());
    // An existing prim is returned unchanged; otherwise it and missing ancestors become "over".
    UsdPrim OverridePrim(const SdfPath& path);
    // Removes the prim and all its descendants; false when there is none or the path is "/".
    bool RemovePrim(const SdfPath& path);

    // Active, defined prims in depth-first order (the pseudo-root excluded).
    UsdPrimRange Traverse() const;
    // Every prim present on the stage, inactive and undefined ones included.
    UsdPrimRange TraverseAll() const;

    UsdPrim GetDefaultPrim() const;
    void SetDefaultPrim(const UsdPrim& prim);

    // The layer that holds every opinion authored on this stage.
    SdfLayerHandle GetRootLayer() const { return _rootLayer.get(); }
    // Where authoring goes: the root layer.
    const UsdEditTarget& GetEditTarget() const { return _editTarget; }

    // The composed stage as .usda text: inactive prims and what is under them are left out (the
    // root layer's export keeps them).
    bool ExportToString(std::string* result, bool addSourceFileComment = true) const;
    // Writes that text to a file; false (and stderr) when the file cannot be written.
    bool Export(const std::string& filePath, bool addSourceFileComment = true) const;

  private:
    friend class SdfLayer;
    friend SdfHandle<SdfPrimSpec> SdfCreatePrimInLayer(SdfLayer* const& layer,
                                                       const SdfPath& primPath);
    explicit UsdStage(const std::string& identifier);
    bool _Export(std::string* result, bool addSourceFileComment, bool composed) const;
    Usd_PrimDataHandle _FindData(const SdfPath& path) const;
    Usd_PrimDataHandle _AuthorPrim(const SdfPath& path, SdfSpecifier specifier, bool forceDef);

    std::string _identifier;
    Usd_PrimDataHandle _pseudoRoot;
    std::unique_ptr<Usd_PathIndex> _prims;  // every prim by path text
    TfToken _defaultPrim;
    std::unique_ptr<SdfLayer> _rootLayer;
    UsdEditTarget _editTarget;
};

PXR_NAMESPACE_CLOSE_SCOPE
