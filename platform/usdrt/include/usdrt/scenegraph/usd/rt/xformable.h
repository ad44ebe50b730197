// usdrt::RtXformable: the runtime transform of a prim: its world matrix attribute, and world
// matrix, position and scale computed from the USD transform ops of the prim and its ancestors.
// The authoring thread only; invalid attributes or false on an invalid prim.
//
// Transform ops read from xformOpOrder (row vectors, first op applied last as in USD):
// xformOp:translate, xformOp:scale, xformOp:rotateX/Y/Z, xformOp:rotateXYZ (degrees),
// xformOp:orient (quaternion), xformOp:transform (matrix4d), each with an optional ":suffix" and
// an optional "!invert!" prefix for translate and scale; "!resetXformStack!" drops the ancestors.
// Other ops are skipped. Follows the platform's RtXformable for the world matrix attribute;
// leaves out local matrices and the hierarchy update; the world values from USD are this
// layer's own.
#pragma once

#include <usdrt/gf/matrix.h>
#include <usdrt/scenegraph/usd/usd/attribute.h>
#include <usdrt/scenegraph/usd/usd/prim.h>

namespace usdrt {

class RtXformable {
  public:
    RtXformable(const UsdPrim& prim = UsdPrim()) : _prim(prim) {}

    const UsdPrim& GetPrim() const { return _prim; }

    // matrix4d "omni:fabric:worldMatrix", created with that value when missing.
    UsdAttribute CreateFabricHierarchyWorldMatrixAttr(
        const GfMatrix4d& defaultValue = GfMatrix4d().SetIdentity()) const;
    UsdAttribute GetFabricHierarchyWorldMatrixAttr() const;

    // Sets the world matrix, "_worldPosition" (double3), "_worldOrientation" (quatf) and
    // "_worldScale" (float3 with the vector role, "float3 (vector)") from the authored transform
    // ops; false on an invalid prim.
    bool SetWorldXformFromUsd();
    // The prim's world matrix from its authored transform ops and its ancestors'.
    GfMatrix4d ComputeWorldMatrixFromUsd() const;

    UsdAttribute GetWorldPositionAttr() const;
    UsdAttribute GetWorldOrientationAttr() const;
    UsdAttribute GetWorldScaleAttr() const;

  private:
    UsdPrim _prim;
};

}  // namespace usdrt
