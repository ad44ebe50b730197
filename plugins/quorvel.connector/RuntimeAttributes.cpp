#include <quorvel/connector/RuntimeAttributes.h>

#include <utility>
#include <vector>

namespace QuorvelOmniverseConnector {

namespace {

// The runtime layer's name of a USD value type: the scalar, vector, role, quaternion and matrix
// types and their arrays. Any other type maps to the invalid name, and no attribute is made.
usdrt::SdfValueTypeName runtimeTypeName(const pxr::SdfValueTypeName& usdType) {
#define QV_TYPE_PAIR(member)                                            \
    {pxr::SdfValueTypeNames->member, usdrt::SdfValueTypeNames->member}, \
        {pxr::SdfValueTypeNames->member##Array, usdrt::SdfValueTypeNames->member##Array},
    static const std::vector<std::pair<pxr::SdfValueTypeName, usdrt::SdfValueTypeName>> names = {
        QV_TYPE_PAIR(Bool) QV_TYPE_PAIR(UChar) QV_TYPE_PAIR(Int) QV_TYPE_PAIR(UInt) QV_TYPE_PAIR(
            Int64) QV_TYPE_PAIR(UInt64) QV_TYPE_PAIR(Half) QV_TYPE_PAIR(Float) QV_TYPE_PAIR(Double)
            QV_TYPE_PAIR(TimeCode) QV_TYPE_PAIR(String) QV_TYPE_PAIR(Token) QV_TYPE_PAIR(
                Asset) QV_TYPE_PAIR(Int2) QV_TYPE_PAIR(Int3) QV_TYPE_PAIR(Int4) QV_TYPE_PAIR(Half2)
                QV_TYPE_PAIR(Half3) QV_TYPE_PAIR(Half4) QV_TYPE_PAIR(Float2) QV_TYPE_PAIR(Float3)
                    QV_TYPE_PAIR(Float4) QV_TYPE_PAIR(Double2) QV_TYPE_PAIR(Double3) QV_TYPE_PAIR(
                        Double4) QV_TYPE_PAIR(Point3h) QV_TYPE_PAIR(Point3f) QV_TYPE_PAIR(Point3d)
                        QV_TYPE_PAIR(Vector3h) QV_TYPE_PAIR(Vector3f) QV_TYPE_PAIR(Vector3d)
                            QV_TYPE_PAIR(Normal3h) QV_TYPE_PAIR(Normal3f) QV_TYPE_PAIR(Normal3d)
                                QV_TYPE_PAIR(Color3h) QV_TYPE_PAIR(Color3f) QV_TYPE_PAIR(Color3d)
                                    QV_TYPE_PAIR(Color4h) QV_TYPE_PAIR(Color4f)
                                        QV_TYPE_PAIR(Color4d) QV_TYPE_PAIR(TexCoord2h)
                                            QV_TYPE_PAIR(TexCoord2f) QV_TYPE_PAIR(TexCoord2d)
                                                QV_TYPE_PAIR(TexCoord3h) QV_TYPE_PAIR(TexCoord3f)
                                                    QV_TYPE_PAIR(TexCoord3d) QV_TYPE_PAIR(Quath)
                                                        QV_TYPE_PAIR(Quatf) QV_TYPE_PAIR(Quatd)
                                                            QV_TYPE_PAIR(Matrix2d)
                                                                QV_TYPE_PAIR(Matrix3d)
                                                                    QV_TYPE_PAIR(Matrix4d)
                                                                        QV_TYPE_PAIR(Frame4d)};
#undef QV_TYPE_PAIR
    for (const auto& [usdName, runtimeName] : names) {
        if (usdName == usdType) {
            return runtimeName;
        }
    }
    return usdrt::SdfValueTypeName();
}

}  // namespace

usdrt::UsdAttribute RuntimeAttributes::bringIn(const UsdStageRefPtr& stage,
                                               const usdrt::UsdPrim& prim,
                                               const usdrt::TfToken& name) {
    // The runtime stage holds the attributes a prim had when it was brought in; one authored on
    // the USD prim since is created in the runtime stage with the USD attribute's type.
    if (!stage) {
        return usdrt::UsdAttribute();
    }
    const UsdPrim usdPrim = stage->GetPrimAtPath(SdfPath(prim.GetPath().GetString()));
    const UsdAttribute usdAttribute =
        usdPrim.IsValid() ? usdPrim.GetAttribute(TfToken(name.GetString())) : UsdAttribute();
    if (!usdAttribute.IsValid()) {
        return usdrt::UsdAttribute();
    }
    return prim.CreateAttribute(name, runtimeTypeName(usdAttribute.GetTypeName()),
                                usdAttribute.IsCustom());
}

}  // namespace QuorvelOmniverseConnector
