/*
 * Derives a prim's world transform from the USD stage's xformOps and writes it into runtime
 * attributes whose names come from the prim's live stage store. Helpers read translate, scale,
 * rotate, orient and transform values in double, float or half precision and turn each one into a
 * 4x4 matrix for row vectors. localMatrix folds those matrices in xformOpOrder, and worldMatrix
 * multiplies local matrices up the parent chain until a reset or the pseudo-root. RtXformable then
 * stores the world matrix, or splits it into position, orientation quaternion and per-axis scale.
 * Methods that need attribute names return an invalid attribute or false when the prim has no live
 * store.
 */
#include <usdrt/scenegraph/usd/rt/xformable.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <pxr/base/tf/token.h>
#include <pxr/base/vt/array.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/prim.h>
#include <usdrt/gf/quat.h>
#include <usdrt/gf/vec.h>
#include <usdrt/scenegraph/usd/sdf/types.h>

#include "rtData.h"

namespace usdrt {

namespace {

using pxr::VtValue;

// The stage store holds the layer's own attribute names (immortal tokens).
const Rt_StageStore* storeOf(const Rt_PrimRef& data) {
    // A null prim reference yields no store instead of being dereferenced.
    return data ? data->LiveStore() : nullptr;
}

// The runtime layer's matrix of a USD matrix: the same 16 doubles, row by row.
GfMatrix4d toRuntime(const pxr::GfMatrix4d& m) {
    GfMatrix4d result;
    std::memcpy(result.data(), m.data(), sizeof(double) * 16);
    return result;
}

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// Accepts a 3-vector in any of the three precisions and widens it to double; on false, *out is
// left unchanged.
bool readVec3(const VtValue& value, pxr::GfVec3d* out) {
    if (value.IsHolding<pxr::GfVec3d>()) {
        *out = value.UncheckedGet<pxr::GfVec3d>();
    } else if (value.IsHolding<pxr::GfVec3f>()) {
        *out = pxr::GfVec3d(value.UncheckedGet<pxr::GfVec3f>());
    } else if (value.IsHolding<pxr::GfVec3h>()) {
        *out = pxr::GfVec3d(value.UncheckedGet<pxr::GfVec3h>());
    } else {
        return false;
    }
    return true;
}

// Half values widen through float; any other held type, including integers, returns false.
bool readScalar(const VtValue& value, double* out) {
    if (value.IsHolding<double>()) {
        *out = value.UncheckedGet<double>();
    } else if (value.IsHolding<float>()) {
        *out = value.UncheckedGet<float>();
    } else if (value.IsHolding<pxr::GfHalf>()) {
        *out = static_cast<float>(value.UncheckedGet<pxr::GfHalf>());
    } else {
        return false;
    }
    return true;
}

// Half components widen through float; only the three quaternion types are accepted.
bool readQuat(const VtValue& value, double q[4]) {  // real, i, j, k
    auto fill = [&](double r, double i, double j, double k) {
        q[0] = r, q[1] = i, q[2] = j, q[3] = k;
    };
    if (value.IsHolding<pxr::GfQuatd>()) {
        const pxr::GfQuatd& v = value.UncheckedGet<pxr::GfQuatd>();
        fill(v.GetReal(), v.GetImaginary()[0], v.GetImaginary()[1], v.GetImaginary()[2]);
    } else if (value.IsHolding<pxr::GfQuatf>()) {
        const pxr::GfQuatf& v = value.UncheckedGet<pxr::GfQuatf>();
        fill(v.GetReal(), v.GetImaginary()[0], v.GetImaginary()[1], v.GetImaginary()[2]);
    } else if (value.IsHolding<pxr::GfQuath>()) {
        const pxr::GfQuath& v = value.UncheckedGet<pxr::GfQuath>();
        fill(static_cast<float>(v.GetReal()), static_cast<float>(v.GetImaginary()[0]),
             static_cast<float>(v.GetImaginary()[1]), static_cast<float>(v.GetImaginary()[2]));
    } else {
        return false;
    }
    return true;
}

// Row-vector convention: the offset sits in the last row, so a point (x, y, z, 1) multiplied by m
// gains t.
pxr::GfMatrix4d translation(const pxr::GfVec3d& t) {
    pxr::GfMatrix4d m(1.0);
    m[3][0] = t[0], m[3][1] = t[1], m[3][2] = t[2];
    return m;
}

pxr::GfMatrix4d scaling(const pxr::GfVec3d& s) {
    pxr::GfMatrix4d m(1.0);
    m[0][0] = s[0], m[1][1] = s[1], m[2][2] = s[2];
    return m;
}

// Rotation about one axis (0 x, 1 y, 2 z) for row vectors, angle in degrees.
pxr::GfMatrix4d rotation(int axis, double degrees) {
    const double c = std::cos(degrees * kDegreesToRadians);
    const double s = std::sin(degrees * kDegreesToRadians);
    // a and b are the other two axes in cyclic order. Example: axis 2 (z) gives a = 0 and b = 1,
    // so the row vector (1, 0, 0) maps to (c, s, 0), a turn from x toward y.
    const int a = (axis + 1) % 3;
    const int b = (axis + 2) % 3;
    pxr::GfMatrix4d m(1.0);
    m[a][a] = c, m[a][b] = s;
    m[b][a] = -s, m[b][b] = c;
    return m;
}

pxr::GfMatrix4d quatRotation(const double q[4]) {
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion cannot be normalized, so it yields no rotation.
    if (len == 0.0) {
        return pxr::GfMatrix4d(1.0);
    }
    // Normalizing first means unnormalized authored values, and the conjugate used for inversion,
    // still produce a pure rotation.
    const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
    // Row-vector form: the transpose of the usual column-vector rotation.
    return pxr::GfMatrix4d(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0.0,
                           2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0.0,
                           2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0.0,
                           0.0, 0.0, 0.0, 1.0);
}

// The op's matrix; false for an op this layer does not evaluate.
bool opMatrix(const pxr::UsdPrim& prim, std::string opName, pxr::GfMatrix4d* out) {
    // A "!invert!" prefix names the same attribute as the name without it, but asks for the op's
    // inverse.
    const std::string invertPrefix = "!invert!";
    const bool invert = opName.compare(0, invertPrefix.size(), invertPrefix) == 0;
    if (invert) {
        opName.erase(0, invertPrefix.size());
    }
    // Only attribute names in the xformOp namespace are evaluated.
    if (opName.compare(0, 8, "xformOp:") != 0) {
        return false;
    }
    // The op type is the text after "xformOp:" up to the next colon, if there is one. For
    // "xformOp:rotateXYZ:pivot", typeEnd is 17 and the type is "rotateXYZ"; for "xformOp:scale",
    // the type is the rest of the name.
    const size_t typeEnd = opName.find(':', 8);
    const std::string type =
        opName.substr(8, typeEnd == std::string::npos ? std::string::npos : typeEnd - 8);
    VtValue value;
    // A missing attribute, or one without a value, is not evaluated, and localMatrix then leaves
    // the op out.
    if (!prim.GetAttribute(pxr::TfToken(opName)).Get(&value)) {
        return false;
    }
    pxr::GfVec3d v;
    double angle = 0;
    double q[4];
    // Each branch also requires a matching value type; for example, a translate authored as an
    // integer vector fails readVec3 and the op is left out. For single-axis rotations, type[6] is
    // 'X', 'Y' or 'Z', giving axis 0, 1 or 2. rotateXYZ multiplies X, then Y, then Z, so a row
    // vector turns about X first; its inverse reverses that order with negated angles. An inverted
    // transform op, and any other op type, returns false.
    if (type == "translate" && readVec3(value, &v)) {
        *out = translation(invert ? v * -1.0 : v);
    } else if (type == "scale" && readVec3(value, &v)) {
        // The inverse scale takes reciprocals; a zero component stays zero instead of being
        // divided into.
        if (invert) {
            for (size_t i = 0; i < 3; ++i) {
                v[i] = v[i] != 0.0 ? 1.0 / v[i] : 0.0;
            }
        }
        *out = scaling(v);
    } else if ((type == "rotateX" || type == "rotateY" || type == "rotateZ") &&
               readScalar(value, &angle)) {
        *out = rotation(type[6] - 'X', invert ? -angle : angle);
    } else if (type == "rotateXYZ" && readVec3(value, &v)) {
        *out = invert ? rotation(2, -v[2]) * rotation(1, -v[1]) * rotation(0, -v[0])
                      : rotation(0, v[0]) * rotation(1, v[1]) * rotation(2, v[2]);
    } else if (type == "orient" && readQuat(value, q)) {
        // Negating the imaginary part gives the conjugate, which after quatRotation's
        // normalization is the inverse rotation.
        if (invert) {
            q[1] = -q[1], q[2] = -q[2], q[3] = -q[3];
        }
        *out = quatRotation(q);
    } else if (type == "transform" && value.IsHolding<pxr::GfMatrix4d>() && !invert) {
        *out = value.UncheckedGet<pxr::GfMatrix4d>();
    } else {
        return false;
    }
    return true;
}

// The prim's local matrix; *resets when it does not inherit its parent's transform.
pxr::GfMatrix4d localMatrix(const pxr::UsdPrim& prim, bool* resets) {
    // Returns identity, with resets false, when the prim has no xformOpOrder or that attribute is
    // not a token array.
    pxr::GfMatrix4d local(1.0);
    *resets = false;
    VtValue order;
    if (!prim.GetAttribute(pxr::TfToken("xformOpOrder")).Get(&order) ||
        !order.IsHolding<pxr::VtArray<pxr::TfToken>>()) {
        return local;
    }
    // Each op is multiplied on the left. Example: the order [translate, rotateZ] gives R * T, so a
    // row vector is rotated first and then translated.
    for (const pxr::TfToken& op : order.UncheckedGet<pxr::VtArray<pxr::TfToken>>()) {
        // The reset discards every op listed before it and marks the prim as not inheriting its
        // parent's transform.
        if (op.GetString() == "!resetXformStack!") {
            *resets = true;
            local.SetIdentity();
            continue;
        }
        pxr::GfMatrix4d m;
        // Ops that opMatrix cannot evaluate contribute nothing, as if they were absent.
        if (opMatrix(prim, op.GetString(), &m)) {
            local = m * local;  // the first op in the order is applied last
        }
    }
    return local;
}

pxr::GfMatrix4d worldMatrix(const pxr::UsdPrim& prim) {
    // The recursion ends with identity at an invalid prim or the pseudo-root; its depth equals the
    // prim's depth in the hierarchy.
    if (!prim.IsValid() || prim.IsPseudoRoot()) {
        return pxr::GfMatrix4d(1.0);
    }
    bool resets = false;
    const pxr::GfMatrix4d local = localMatrix(prim, &resets);
    // Row vectors take the local matrix first and then the parent's world matrix; a reset stops
    // the climb.
    return resets ? local : local * worldMatrix(prim.GetParent());
}

}  // namespace

UsdAttribute RtXformable::CreateFabricHierarchyWorldMatrixAttr(
    const GfMatrix4d& defaultValue) const {
    // Without a live store there is no attribute name to create.
    const Rt_StageStore* const store = storeOf(_prim._data);
    if (!store) {
        return UsdAttribute();
    }
    // Looked up once: this runs for every moved prim, every frame.
    static const SdfValueTypeName matrixType = SdfValueTypeNames->Matrix4d;
    UsdAttribute attribute =
        _prim.CreateAttribute(TfToken(store->worldMatrixName), matrixType, true);
    // The default is written only when the attribute has no value, so an existing world matrix is
    // kept.
    if (attribute.IsValid() && !attribute.HasValue()) {
        attribute.Set(defaultValue);
    }
    return attribute;
}

UsdAttribute RtXformable::GetFabricHierarchyWorldMatrixAttr() const {
    const Rt_StageStore* const store = storeOf(_prim._data);
    return store ? _prim.GetAttribute(TfToken(store->worldMatrixName)) : UsdAttribute();
}

// Needs no store, because it reads the composed USD prim directly; it returns identity when that
// USD prim is invalid.
GfMatrix4d RtXformable::ComputeWorldMatrixFromUsd() const {
    return toRuntime(worldMatrix(_prim._GetUsdPrim()));
}

bool RtXformable::SetWorldXformFromUsd() {
    const Rt_StageStore* const store = storeOf(_prim._data);
    if (!_prim.IsValid() || !store) {
        return false;
    }
    const pxr::GfMatrix4d world = worldMatrix(_prim._GetUsdPrim());
    // The attribute is created if needed and then overwritten, so it holds the freshly computed
    // matrix.
    CreateFabricHierarchyWorldMatrixAttr().Set(toRuntime(world));

    GfVec3f scale;
    double rows[3][3];
    // Each of the first three rows is one local axis: its length is the scale on that axis, and
    // the row divided by that length is the rotation. A zero-length row becomes the matching
    // identity row, so the rotation stays defined.
    for (int r = 0; r < 3; ++r) {
        const pxr::GfVec4d row = world.GetRow(r);
        const double rowLength = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        scale[r] = static_cast<float>(rowLength);
        for (int c = 0; c < 3; ++c) {
            rows[r][c] = rowLength != 0.0 ? row[c] / rowLength : (r == c ? 1.0 : 0.0);
        }
    }
    // Quaternion of the rotation; rows[r][c] is the row-vector form, so the column-vector
    // rotation entry R(i, j) is rows[j][i].
    auto R = [&](int i, int j) { return rows[j][i]; };
    double w, x, y, z;
    // Matrix-to-quaternion conversion: with a positive trace, w is large enough to divide by;
    // otherwise the branch for the largest diagonal entry keeps s away from zero. Example: the
    // identity gives trace 3, s = 4, w = 1 and x = y = z = 0.
    const double trace = R(0, 0) + R(1, 1) + R(2, 2);
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        w = 0.25 * s, x = (R(2, 1) - R(1, 2)) / s, y = (R(0, 2) - R(2, 0)) / s,
        z = (R(1, 0) - R(0, 1)) / s;
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        const double s = std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2)) * 2;
        w = (R(2, 1) - R(1, 2)) / s, x = 0.25 * s, y = (R(0, 1) + R(1, 0)) / s,
        z = (R(0, 2) + R(2, 0)) / s;
    } else if (R(1, 1) > R(2, 2)) {
        const double s = std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2)) * 2;
        w = (R(0, 2) - R(2, 0)) / s, x = (R(0, 1) + R(1, 0)) / s, y = 0.25 * s,
        z = (R(1, 2) + R(2, 1)) / s;
    } else {
        const double s = std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1)) * 2;
        w = (R(1, 0) - R(0, 1)) / s, x = (R(0, 2) + R(2, 0)) / s, y = (R(1, 2) + R(2, 1)) / s,
        z = 0.25 * s;
    }

    // The position is the translation row of the world matrix.
    _prim.CreateAttribute(TfToken(store->worldPositionName), SdfValueTypeNames->Double3)
        .Set(GfVec3d(world[3][0], world[3][1], world[3][2]));
    // GfQuatf takes the real part first.
    _prim.CreateAttribute(TfToken(store->worldOrientationName), SdfValueTypeNames->Quatf)
        .Set(GfQuatf(static_cast<float>(w), static_cast<float>(x), static_cast<float>(y),
                     static_cast<float>(z)));
    // A scale is a vector: the runtime layer spells the type "float3 (vector)".
    _prim.CreateAttribute(TfToken(store->worldScaleName), SdfValueTypeNames->Vector3f).Set(scale);
    return true;
}

// Only looks the attribute up; SetWorldXformFromUsd is what creates it.
UsdAttribute RtXformable::GetWorldPositionAttr() const {
    const Rt_StageStore* const store = storeOf(_prim._data);
    return store ? _prim.GetAttribute(TfToken(store->worldPositionName)) : UsdAttribute();
}

UsdAttribute RtXformable::GetWorldOrientationAttr() const {
    const Rt_StageStore* const store = storeOf(_prim._data);
    return store ? _prim.GetAttribute(TfToken(store->worldOrientationName)) : UsdAttribute();
}

UsdAttribute RtXformable::GetWorldScaleAttr() const {
    const Rt_StageStore* const store = storeOf(_prim._data);
    return store ? _prim.GetAttribute(TfToken(store->worldScaleName)) : UsdAttribute();
}

}  // namespace usdrt
