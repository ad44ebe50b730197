// RuntimeAttributes: makes in the runtime stage an attribute authored on the USD prim after the
// prim was brought in (a variant selected later). Application thread only; an invalid attribute
// when the USD prim has none or its type has no runtime counterpart.
#pragma once

#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

class RuntimeAttributes {
  public:
    // The attribute of that name on the prim's USD prim, now made in the runtime stage with the
    // USD attribute's type.
    static usdrt::UsdAttribute bringIn(const UsdStageRefPtr& stage, const usdrt::UsdPrim& prim,
                                       const usdrt::TfToken& name);
};

}  // namespace QuorvelOmniverseConnector
