// usdrt::UsdPrim: a counted handle to a prim as the runtime layer sees it; copies share the prim,
// dropping the last one leaves the prim on the stage. The authoring thread only; failures give
// invalid prims or attributes. Follows the platform's prim: valid while the prim is in the runtime
// stage, attributes only as the runtime stage holds them (brought in with the prim); leaves out
// relationships, metadata and prim type queries beyond the type name.
#pragma once

#include <memory>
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

    // The prim is in the runtime stage: brought in by a lookup and, since then, neither removed
    // from the USD stage nor under an inactive ancestor there. A new lookup of its path brings
    // it in again.
    bool IsValid() const;
    explicit operator bool() const { return IsValid(); }

    SdfPath GetPath() const;
    TfToken GetName() const;
    TfToken GetTypeName() const;
    bool IsActive() const;
    UsdPrim GetParent() const;
    std::vector<UsdPrim> GetChildren() const;

    // An attribute of the prim in the runtime stage: those the USD prim had when the prim was
    // brought in, and those created since. One authored on the USD stage later is not seen.
    bool HasAttribute(const TfToken& name) const;
    UsdAttribute GetAttribute(const TfToken& name) const;
    // Runtime attribute of that type, created when missing; invalid when one of another type
    // exists, the type is not one the runtime layer stores, or the prim is invalid. The
    // attribute holds its name (a counted token).
    UsdAttribute CreateAttribute(const TfToken& name, const SdfValueTypeName& typeName,
                                 bool custom = true) const;
    std::vector<UsdAttribute> GetAttributes() const;

    bool operator==(const UsdPrim& other) const { return _data == other._data; }
    bool operator!=(const UsdPrim& other) const { return _data != other._data; }
    // The USD prim behind this handle (an invalid prim for an empty handle).
    pxr::UsdPrim _GetUsdPrim() const;

  private:
    friend class UsdStage;
    friend struct Rt_StageStore;
    friend class RtXformable;
    explicit UsdPrim(Rt_PrimRef data) : _data(std::move(data)) {}

    Rt_PrimRef _data;  // the prim's entry in its stage's runtime store
};

}  // namespace usdrt
