// UsdPrimRange: the prims a stage traversal visits, in depth-first order.
// Plain value type; the authoring thread only, like the stage it came from.
#pragma once

#include <cstddef>
#include <vector>

#include <pxr/usd/usd/prim.h>

PXR_NAMESPACE_OPEN_SCOPE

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
