// UsdGeomXform: the transformable group schema ("Xform"); Define authors it on a stage.
// The authoring thread only; an invalid schema object (converts to false) on failure.
#pragma once

#include <pxr/usd/sdf/path.h>
#include <pxr/usd/usd/prim.h>
#include <pxr/usd/usd/stage.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdGeomXform {
  public:
    UsdGeomXform() = default;
    explicit UsdGeomXform(const UsdPrim& prim) : _prim(prim) {}

    // Defines an "Xform" prim at the path (ancestors defined too); invalid when the stage is
    // empty or the path is not an absolute prim path.
    static UsdGeomXform Define(const UsdStagePtr& stage, const SdfPath& path);
    // The schema on an existing prim of type Xform; invalid otherwise.
    static UsdGeomXform Get(const UsdStagePtr& stage, const SdfPath& path);

    const UsdPrim& GetPrim() const { return _prim; }
    SdfPath GetPath() const { return _prim.GetPath(); }
    explicit operator bool() const { return _prim.IsValid(); }

  private:
    UsdPrim _prim;
};

PXR_NAMESPACE_CLOSE_SCOPE
