// usdrt::UsdPrim: a counted handle to a prim as the runtime layer sees it; copies share the prim,
// dropping the last one leaves the prim on the stage. The authoring thread only; failures give
// invalid prims or attributes.
#pragma once

#include <vector>

#include <pxr/usd/usd/prim.h>
#include <usdrt/scenegraph/base/tf/token.h>
#include <usdrt/scenegraph/usd/sdf/path.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>
#include <usdrt/scenegraph/usd/usd/attribute.h>

namespace usdrt {

struct Rt_PrimData;

class UsdPrim {
  public:
    UsdPrim() = default;
    // The runtime view of a USD prim (invalid when that prim is).
    explicit UsdPrim(const pxr::UsdPrim& prim);

    // The USD prim is still on its stage.
    bool IsValid() const { return _prim.IsValid(); }
    explicit operator bool() const { return IsValid(); }

    SdfPath GetPath() const { return SdfPath(_prim.GetPath()); }
    TfToken GetName() const { return TfToken(_prim.GetName()); }
    TfToken GetTypeName() const { return TfToken(_prim.GetTypeName()); }
    bool IsActive() const { return _prim.IsActive(); }
    UsdPrim GetParent() const;
    std::vector<UsdPrim> GetChildren() const;

    // An attribute present in the runtime store or authored on the USD prim.
    bool HasAttribute(const TfToken& name) const;
    UsdAttribute GetAttribute(const TfToken& name) const;
    // Runtime attribute of that type, created when missing; invalid when one of another type
    // exists or the prim is invalid.
    UsdAttribute CreateAttribute(const TfToken& name, const SdfValueTypeName& typeName,
                                 bool custom = true) const;
    std::vector<UsdAttribute> GetAttributes() const;

    bool operator==(const UsdPrim& other) const { return _prim == other._prim; }
    bool operator!=(const UsdPrim& other) const { return _prim != other._prim; }
    const pxr::UsdPrim& _GetUsdPrim() const { return _prim; }

  private:
    friend class UsdStage;
    struct Trusted {};
    // For a USD prim just found valid: skips the second validity walk.
    UsdPrim(pxr::UsdPrim&& prim, Trusted);
    void _AttachRuntimeData();

    pxr::UsdPrim _prim;
    Rt_PrimData* _data = nullptr;  // owned by the USD prim's runtime slot
};

}  // namespace usdrt
