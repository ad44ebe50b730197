// usdrt::SdfValueTypeNames: the runtime layer's value type names, each a Fabric type (base type,
// component count, array depth, role). Read-only; any thread. Follows the platform's members for
// the scalar, vector, role, quaternion and matrix types and their arrays; leaves out the
// schema-tag types and ranges. Values of each type are written as its runtime-layer C++ type
// (Token: usdrt::TfToken, Asset: usdrt::SdfAssetPath, Float3: usdrt::GfVec3f, ...).
#pragma once

#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>

namespace usdrt {

// Each member wraps one Fabric type as base type, component count, array depth and role. Omitted
// arguments fall back to the SdfValueTypeName constructor defaults: count 1, depth 0, role eNone.
// Two members are equal only when all four parts match.
struct SdfValueTypeNamesType {
    // Plain scalars give only the base type, so Bool equals SdfValueTypeName(BaseDataType::eBool,
    // 1, 0, AttributeRole::eNone).
    SdfValueTypeName Bool = SdfValueTypeName(BaseDataType::eBool);
    SdfValueTypeName UChar = SdfValueTypeName(BaseDataType::eUChar);
    SdfValueTypeName Int = SdfValueTypeName(BaseDataType::eInt);
    SdfValueTypeName UInt = SdfValueTypeName(BaseDataType::eUInt);
    SdfValueTypeName Int64 = SdfValueTypeName(BaseDataType::eInt64);
    SdfValueTypeName UInt64 = SdfValueTypeName(BaseDataType::eUInt64);
    SdfValueTypeName Half = SdfValueTypeName(BaseDataType::eHalf);
    SdfValueTypeName Float = SdfValueTypeName(BaseDataType::eFloat);
    SdfValueTypeName Double = SdfValueTypeName(BaseDataType::eDouble);
    // TimeCode shares base type, count and depth with Double, but its role is eTimeCode. Because
    // operator== compares the whole Fabric type, TimeCode != Double.
    SdfValueTypeName TimeCode =
        SdfValueTypeName(BaseDataType::eDouble, 1, 0, AttributeRole::eTimeCode);
    // Text is stored as a one-deep array of eUChar with the eText role. Text's scalar depth is 1,
    // so String.IsArray() is false and String.IsScalar() is true. String differs from UCharArray
    // only by its role.
    SdfValueTypeName String = SdfValueTypeName(BaseDataType::eUChar, 1, 1, AttributeRole::eText);
    SdfValueTypeName Token = SdfValueTypeName(BaseDataType::eToken);
    SdfValueTypeName Asset = SdfValueTypeName(BaseDataType::eAsset);
    // For the plain vectors the component count is the width and the role stays eNone. For
    // example, Int2 is eInt, 2, 0 and Double4 is eDouble, 4, 0.
    SdfValueTypeName Int2 = SdfValueTypeName(BaseDataType::eInt, 2, 0);
    SdfValueTypeName Half2 = SdfValueTypeName(BaseDataType::eHalf, 2, 0);
    SdfValueTypeName Float2 = SdfValueTypeName(BaseDataType::eFloat, 2, 0);
    SdfValueTypeName Double2 = SdfValueTypeName(BaseDataType::eDouble, 2, 0);
    SdfValueTypeName Int3 = SdfValueTypeName(BaseDataType::eInt, 3, 0);
    SdfValueTypeName Half3 = SdfValueTypeName(BaseDataType::eHalf, 3, 0);
    SdfValueTypeName Float3 = SdfValueTypeName(BaseDataType::eFloat, 3, 0);
    SdfValueTypeName Double3 = SdfValueTypeName(BaseDataType::eDouble, 3, 0);
    SdfValueTypeName Int4 = SdfValueTypeName(BaseDataType::eInt, 4, 0);
    SdfValueTypeName Half4 = SdfValueTypeName(BaseDataType::eHalf, 4, 0);
    SdfValueTypeName Float4 = SdfValueTypeName(BaseDataType::eFloat, 4, 0);
    SdfValueTypeName Double4 = SdfValueTypeName(BaseDataType::eDouble, 4, 0);
    // The role members reuse the layout of a plain vector. Point3f, Vector3f, Normal3f, Color3f
    // and Float3 all hold three eFloat components and differ only by role. A type check therefore
    // has to compare against the exact member it means.
    SdfValueTypeName Point3h =
        SdfValueTypeName(BaseDataType::eHalf, 3, 0, AttributeRole::ePosition);
    SdfValueTypeName Point3f =
        SdfValueTypeName(BaseDataType::eFloat, 3, 0, AttributeRole::ePosition);
    SdfValueTypeName Point3d =
        SdfValueTypeName(BaseDataType::eDouble, 3, 0, AttributeRole::ePosition);
    SdfValueTypeName Vector3h = SdfValueTypeName(BaseDataType::eHalf, 3, 0, AttributeRole::eVector);
    SdfValueTypeName Vector3f =
        SdfValueTypeName(BaseDataType::eFloat, 3, 0, AttributeRole::eVector);
    SdfValueTypeName Vector3d =
        SdfValueTypeName(BaseDataType::eDouble, 3, 0, AttributeRole::eVector);
    SdfValueTypeName Normal3h = SdfValueTypeName(BaseDataType::eHalf, 3, 0, AttributeRole::eNormal);
    SdfValueTypeName Normal3f =
        SdfValueTypeName(BaseDataType::eFloat, 3, 0, AttributeRole::eNormal);
    SdfValueTypeName Normal3d =
        SdfValueTypeName(BaseDataType::eDouble, 3, 0, AttributeRole::eNormal);
    SdfValueTypeName Color3h = SdfValueTypeName(BaseDataType::eHalf, 3, 0, AttributeRole::eColor);
    SdfValueTypeName Color3f = SdfValueTypeName(BaseDataType::eFloat, 3, 0, AttributeRole::eColor);
    SdfValueTypeName Color3d = SdfValueTypeName(BaseDataType::eDouble, 3, 0, AttributeRole::eColor);
    SdfValueTypeName Color4h = SdfValueTypeName(BaseDataType::eHalf, 4, 0, AttributeRole::eColor);
    SdfValueTypeName Color4f = SdfValueTypeName(BaseDataType::eFloat, 4, 0, AttributeRole::eColor);
    SdfValueTypeName Color4d = SdfValueTypeName(BaseDataType::eDouble, 4, 0, AttributeRole::eColor);
    SdfValueTypeName TexCoord2h =
        SdfValueTypeName(BaseDataType::eHalf, 2, 0, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord2f =
        SdfValueTypeName(BaseDataType::eFloat, 2, 0, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord2d =
        SdfValueTypeName(BaseDataType::eDouble, 2, 0, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord3h =
        SdfValueTypeName(BaseDataType::eHalf, 3, 0, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord3f =
        SdfValueTypeName(BaseDataType::eFloat, 3, 0, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord3d =
        SdfValueTypeName(BaseDataType::eDouble, 3, 0, AttributeRole::eTexCoord);
    // Quaternions store four components, so Quath has the same base, count and depth as Half4 and
    // Color4h. Only the eQuaternion role tells them apart.
    SdfValueTypeName Quath =
        SdfValueTypeName(BaseDataType::eHalf, 4, 0, AttributeRole::eQuaternion);
    SdfValueTypeName Quatf =
        SdfValueTypeName(BaseDataType::eFloat, 4, 0, AttributeRole::eQuaternion);
    SdfValueTypeName Quatd =
        SdfValueTypeName(BaseDataType::eDouble, 4, 0, AttributeRole::eQuaternion);
    // The component count of a matrix is rows times columns: 2x2 gives 4, 3x3 gives 9, 4x4 gives
    // 16. So Matrix2d matches Double4 in everything but its eMatrix role.
    SdfValueTypeName Matrix2d =
        SdfValueTypeName(BaseDataType::eDouble, 4, 0, AttributeRole::eMatrix);
    SdfValueTypeName Matrix3d =
        SdfValueTypeName(BaseDataType::eDouble, 9, 0, AttributeRole::eMatrix);
    SdfValueTypeName Matrix4d =
        SdfValueTypeName(BaseDataType::eDouble, 16, 0, AttributeRole::eMatrix);
    // Frame4d has the same 16 eDouble components as Matrix4d. The eFrame role is all that keeps
    // the two unequal.
    SdfValueTypeName Frame4d =
        SdfValueTypeName(BaseDataType::eDouble, 16, 0, AttributeRole::eFrame);
    // Each array member is its scalar member with array depth 1, which is what GetArrayType
    // produces. For example, Bool.GetArrayType() sets depth 0 + 1 = 1, so it equals BoolArray, and
    // BoolArray.GetScalarType() gives back Bool.
    SdfValueTypeName BoolArray = SdfValueTypeName(BaseDataType::eBool, 1, 1);
    SdfValueTypeName UCharArray = SdfValueTypeName(BaseDataType::eUChar, 1, 1);
    SdfValueTypeName IntArray = SdfValueTypeName(BaseDataType::eInt, 1, 1);
    SdfValueTypeName UIntArray = SdfValueTypeName(BaseDataType::eUInt, 1, 1);
    SdfValueTypeName Int64Array = SdfValueTypeName(BaseDataType::eInt64, 1, 1);
    SdfValueTypeName UInt64Array = SdfValueTypeName(BaseDataType::eUInt64, 1, 1);
    SdfValueTypeName HalfArray = SdfValueTypeName(BaseDataType::eHalf, 1, 1);
    SdfValueTypeName FloatArray = SdfValueTypeName(BaseDataType::eFloat, 1, 1);
    SdfValueTypeName DoubleArray = SdfValueTypeName(BaseDataType::eDouble, 1, 1);
    // The array keeps the eTimeCode role, so TimeCodeArray and DoubleArray are unequal just as
    // their scalars are.
    SdfValueTypeName TimeCodeArray =
        SdfValueTypeName(BaseDataType::eDouble, 1, 1, AttributeRole::eTimeCode);
    // The depth is 2 because text already counts one level as its scalar. String.GetArrayType()
    // sets depth 1 + 1 = 2, equal to StringArray, and StringArray.GetScalarType() sets depth back
    // to 1, equal to String. IsArray holds because 2 > 1.
    SdfValueTypeName StringArray =
        SdfValueTypeName(BaseDataType::eUChar, 1, 2, AttributeRole::eText);
    SdfValueTypeName TokenArray = SdfValueTypeName(BaseDataType::eToken, 1, 1);
    // Asset and Token arrays follow the same rule as the numeric ones: base type, one component,
    // depth 1, no role.
    SdfValueTypeName AssetArray = SdfValueTypeName(BaseDataType::eAsset, 1, 1);
    SdfValueTypeName Int2Array = SdfValueTypeName(BaseDataType::eInt, 2, 1);
    SdfValueTypeName Half2Array = SdfValueTypeName(BaseDataType::eHalf, 2, 1);
    SdfValueTypeName Float2Array = SdfValueTypeName(BaseDataType::eFloat, 2, 1);
    SdfValueTypeName Double2Array = SdfValueTypeName(BaseDataType::eDouble, 2, 1);
    SdfValueTypeName Int3Array = SdfValueTypeName(BaseDataType::eInt, 3, 1);
    SdfValueTypeName Half3Array = SdfValueTypeName(BaseDataType::eHalf, 3, 1);
    SdfValueTypeName Float3Array = SdfValueTypeName(BaseDataType::eFloat, 3, 1);
    SdfValueTypeName Double3Array = SdfValueTypeName(BaseDataType::eDouble, 3, 1);
    SdfValueTypeName Int4Array = SdfValueTypeName(BaseDataType::eInt, 4, 1);
    SdfValueTypeName Half4Array = SdfValueTypeName(BaseDataType::eHalf, 4, 1);
    SdfValueTypeName Float4Array = SdfValueTypeName(BaseDataType::eFloat, 4, 1);
    SdfValueTypeName Double4Array = SdfValueTypeName(BaseDataType::eDouble, 4, 1);
    SdfValueTypeName Point3hArray =
        SdfValueTypeName(BaseDataType::eHalf, 3, 1, AttributeRole::ePosition);
    SdfValueTypeName Point3fArray =
        SdfValueTypeName(BaseDataType::eFloat, 3, 1, AttributeRole::ePosition);
    SdfValueTypeName Point3dArray =
        SdfValueTypeName(BaseDataType::eDouble, 3, 1, AttributeRole::ePosition);
    SdfValueTypeName Vector3hArray =
        SdfValueTypeName(BaseDataType::eHalf, 3, 1, AttributeRole::eVector);
    SdfValueTypeName Vector3fArray =
        SdfValueTypeName(BaseDataType::eFloat, 3, 1, AttributeRole::eVector);
    SdfValueTypeName Vector3dArray =
        SdfValueTypeName(BaseDataType::eDouble, 3, 1, AttributeRole::eVector);
    SdfValueTypeName Normal3hArray =
        SdfValueTypeName(BaseDataType::eHalf, 3, 1, AttributeRole::eNormal);
    SdfValueTypeName Normal3fArray =
        SdfValueTypeName(BaseDataType::eFloat, 3, 1, AttributeRole::eNormal);
    SdfValueTypeName Normal3dArray =
        SdfValueTypeName(BaseDataType::eDouble, 3, 1, AttributeRole::eNormal);
    SdfValueTypeName Color3hArray =
        SdfValueTypeName(BaseDataType::eHalf, 3, 1, AttributeRole::eColor);
    SdfValueTypeName Color3fArray =
        SdfValueTypeName(BaseDataType::eFloat, 3, 1, AttributeRole::eColor);
    SdfValueTypeName Color3dArray =
        SdfValueTypeName(BaseDataType::eDouble, 3, 1, AttributeRole::eColor);
    SdfValueTypeName Color4hArray =
        SdfValueTypeName(BaseDataType::eHalf, 4, 1, AttributeRole::eColor);
    SdfValueTypeName Color4fArray =
        SdfValueTypeName(BaseDataType::eFloat, 4, 1, AttributeRole::eColor);
    SdfValueTypeName Color4dArray =
        SdfValueTypeName(BaseDataType::eDouble, 4, 1, AttributeRole::eColor);
    SdfValueTypeName TexCoord2hArray =
        SdfValueTypeName(BaseDataType::eHalf, 2, 1, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord2fArray =
        SdfValueTypeName(BaseDataType::eFloat, 2, 1, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord2dArray =
        SdfValueTypeName(BaseDataType::eDouble, 2, 1, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord3hArray =
        SdfValueTypeName(BaseDataType::eHalf, 3, 1, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord3fArray =
        SdfValueTypeName(BaseDataType::eFloat, 3, 1, AttributeRole::eTexCoord);
    SdfValueTypeName TexCoord3dArray =
        SdfValueTypeName(BaseDataType::eDouble, 3, 1, AttributeRole::eTexCoord);
    SdfValueTypeName QuathArray =
        SdfValueTypeName(BaseDataType::eHalf, 4, 1, AttributeRole::eQuaternion);
    SdfValueTypeName QuatfArray =
        SdfValueTypeName(BaseDataType::eFloat, 4, 1, AttributeRole::eQuaternion);
    SdfValueTypeName QuatdArray =
        SdfValueTypeName(BaseDataType::eDouble, 4, 1, AttributeRole::eQuaternion);
    // The matrix arrays keep the rows-times-columns count and the eMatrix role. Matrix2dArray and
    // Double4Array therefore differ only by role.
    SdfValueTypeName Matrix2dArray =
        SdfValueTypeName(BaseDataType::eDouble, 4, 1, AttributeRole::eMatrix);
    SdfValueTypeName Matrix3dArray =
        SdfValueTypeName(BaseDataType::eDouble, 9, 1, AttributeRole::eMatrix);
    SdfValueTypeName Matrix4dArray =
        SdfValueTypeName(BaseDataType::eDouble, 16, 1, AttributeRole::eMatrix);
    // Frame4dArray differs from Matrix4dArray only by the eFrame role, mirroring the scalar pair.
    SdfValueTypeName Frame4dArray =
        SdfValueTypeName(BaseDataType::eDouble, 16, 1, AttributeRole::eFrame);
};

// Used as SdfValueTypeNames->Float.
struct SdfValueTypeNamesTypeAccessor {
    // The table is a function-local static inside a member function defined in the class body.
    // That function is inline, so one table serves the whole program. It is built on the first
    // call, and C++ initializes such statics once even under concurrent first calls. The returned
    // pointer stays valid until program exit.
    const SdfValueTypeNamesType* operator->() const {
        // The table is const, so every reader sees the same values without locking.
        static const SdfValueTypeNamesType names;
        return &names;
    }
};

// Each translation unit gets its own empty accessor object, because the variable is static at
// namespace scope. Every one of them still reaches the single shared table through operator->. The
// [[maybe_unused]] attribute keeps units that never use the accessor free of warnings.
[[maybe_unused]] static SdfValueTypeNamesTypeAccessor SdfValueTypeNames;

}  // namespace usdrt
