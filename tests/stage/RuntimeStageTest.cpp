// The runtime stage layer over the embedded stage: attach, lookup, typed values, transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <type_traits>

#include <carb/Framework.h>
#include <omni/fabric/FabricServices.h>
#include <omni/fabric/Token.h>
#include <pxr/base/gf/vec3f.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usdUtils/stageCache.h>
#include <usdrt/gf/half.h>
#include <usdrt/gf/matrix.h>
#include <usdrt/gf/quat.h>
#include <usdrt/gf/vec.h>
#include <usdrt/scenegraph/usd/rt/xformable.h>
#include <usdrt/scenegraph/usd/sdf/types.h>
#include <usdrt/scenegraph/usd/usd/stage.h>

#include "LogCapture.h"

using pxr::SdfValueTypeNames;

namespace {

// Fixture for the runtime stage tests. Each test gets a fresh in-memory USD stage, which is put
// into the stage cache and attached as a runtime stage by its cache id. Attach comes before any
// prim is authored, so every prim the tests find was defined after it. TearDown erases only this
// stage from the cache, so tests that attach to unknown ids are not affected by stages left from
// earlier tests.
class RuntimeStageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stage = pxr::UsdStage::CreateInMemory();
        stageId = pxr::UsdUtilsStageCache::Get().Insert(stage).ToLongInt();
        // The long cache id is wrapped as a Fabric stage id. The same number is used for every
        // Attach call in the tests below.
        runtime = usdrt::UsdStage::Attach(omni::fabric::UsdStageId(stageId));
    }
    void TearDown() override { pxr::UsdUtilsStageCache::Get().Erase(stage); }

    // define writes to the USD stage. find looks the path up on the runtime stage with true, which
    // brings a prim in from USD when the runtime store does not yet hold it.
    pxr::UsdPrim define(const char* path) { return stage->DefinePrim(pxr::SdfPath(path)); }
    usdrt::UsdPrim find(const char* path) {
        return runtime->GetPrimAtPath(usdrt::SdfPath(path), true);
    }

    pxr::UsdStageRefPtr stage;
    long int stageId = -1;
    usdrt::UsdStageRefPtr runtime;
};

// An id one thousand past this stage's id is not in the cache. Attach still returns an object, but
// it has no USD stage. A prim defined afterwards on the fixture stage is not found through it, and
// WriteToStage fails.
TEST_F(RuntimeStageTest, AttachToAnUnknownIdFindsNothing) {
    const usdrt::UsdStageRefPtr detached =
        usdrt::UsdStage::Attach(omni::fabric::UsdStageId(stageId + 1000));
    ASSERT_TRUE(detached) << "an object is always returned";
    EXPECT_FALSE(detached->HasUsdStage());
    define("/World");
    EXPECT_FALSE(detached->GetPrimAtPath(usdrt::SdfPath("/World"), true).IsValid());
    EXPECT_FALSE(detached->WriteToStage());
}

// An override prim is found like a defined one, and its runtime parent is the override
// "/World/QV_Session". The pseudo-root is not a runtime prim, so a top-level prim has an invalid
// parent.
TEST_F(RuntimeStageTest, FindsPrimsAuthoredAfterTheAttach) {
    EXPECT_FALSE(find("/World/QV_Session/prim0").IsValid());
    stage->OverridePrim(pxr::SdfPath("/World/QV_Session/prim0"));
    const usdrt::UsdPrim prim = find("/World/QV_Session/prim0");
    ASSERT_TRUE(prim.IsValid());
    EXPECT_EQ(prim.GetPath().GetString(), "/World/QV_Session/prim0");
    EXPECT_EQ(prim.GetParent().GetPath().GetString(), "/World/QV_Session");
    EXPECT_FALSE(find("/World").GetParent().IsValid()) << "the pseudo-root is no runtime prim";
    // As on the platform, a path is built from any text unchecked: a caller validates first.
    EXPECT_FALSE(find("/World/12").IsValid()) << "an ill-formed path finds nothing";
    const usdrt::SdfPath illFormed("/World/12");
    EXPECT_FALSE(illFormed.IsEmpty());
    EXPECT_EQ(illFormed.GetString(), "/World/12") << "kept as given";
    define("/Other");
    // With false, a lookup sees only prims already in the runtime store. /Other was only defined,
    // while prim0 was brought in by the earlier find.
    EXPECT_FALSE(runtime->GetPrimAtPath(usdrt::SdfPath("/Other"), false).IsValid())
        << "not yet in the runtime store";
    EXPECT_TRUE(runtime->GetPrimAtPath(usdrt::SdfPath("/World/QV_Session/prim0"), false).IsValid());
}

// Two lookups of one path give equal handles over the same stored values, so a float set through
// one is read back through the other. Deactivating the prim keeps the handle valid. Removing its
// ancestor makes the prim, its attribute handle and any later Set fail.
TEST_F(RuntimeStageTest, HandlesShareThePrimAndNoticeRemoval) {
    pxr::UsdPrim usdPrim = define("/World/QV_Session/prim0");
    usdPrim.CreateAttribute(pxr::TfToken("size"), SdfValueTypeNames->Float);
    const usdrt::UsdPrim first = find("/World/QV_Session/prim0");
    const usdrt::UsdPrim second = find("/World/QV_Session/prim0");
    EXPECT_EQ(first, second);
    usdrt::UsdAttribute size = first.GetAttribute(usdrt::TfToken("size"));
    ASSERT_TRUE(size.Set(2.0f));
    float read = 0;
    EXPECT_TRUE(second.GetAttribute(usdrt::TfToken("size")).Get(&read));
    EXPECT_EQ(read, 2.0f);

    usdPrim.SetActive(false);
    EXPECT_TRUE(first.IsValid()) << "an inactive prim is still on the stage";
    stage->RemovePrim(pxr::SdfPath("/World/QV_Session"));
    EXPECT_FALSE(first.IsValid());
    EXPECT_FALSE(size.IsValid());
    EXPECT_FALSE(size.Set(3.0f));
    EXPECT_FALSE(find("/World/QV_Session/prim0").IsValid());
}

// Each case pairs a USD value type with the spelling and byte size the runtime layer reports. A
// role type is spelled as its base type with the role in parentheses, e.g. Color3f as "float3
// (color)" and Frame4d as "matrix4d (frame)". The expected size is 0 for string, asset and every
// array type, while token is 8.
TEST_F(RuntimeStageTest, SpellsTypeNamesAsTheRuntimeLayer) {
    const struct {
        pxr::SdfValueTypeName type;
        const char* spelling;
        size_t storage;
    } cases[] = {
        {SdfValueTypeNames->Bool, "bool", 1},
        {SdfValueTypeNames->UChar, "uchar", 1},
        {SdfValueTypeNames->Int, "int", 4},
        {SdfValueTypeNames->UInt, "uint", 4},
        {SdfValueTypeNames->Int64, "int64", 8},
        {SdfValueTypeNames->UInt64, "uint64", 8},
        {SdfValueTypeNames->Half, "half", 2},
        {SdfValueTypeNames->Float, "float", 4},
        {SdfValueTypeNames->Double, "double", 8},
        {SdfValueTypeNames->TimeCode, "timecode", 8},
        {SdfValueTypeNames->String, "string", 0},
        {SdfValueTypeNames->Token, "token", 8},
        {SdfValueTypeNames->Asset, "asset", 0},
        {SdfValueTypeNames->Int2, "int2", 8},
        {SdfValueTypeNames->Half3, "half3", 6},
        {SdfValueTypeNames->Float3, "float3", 12},
        {SdfValueTypeNames->Double4, "double4", 32},
        {SdfValueTypeNames->Color3f, "float3 (color)", 12},
        {SdfValueTypeNames->Color3d, "double3 (color)", 24},
        {SdfValueTypeNames->Color3h, "half3 (color)", 6},
        {SdfValueTypeNames->Color4f, "float4 (color)", 16},
        {SdfValueTypeNames->Point3f, "float3 (position)", 12},
        {SdfValueTypeNames->Normal3f, "float3 (normal)", 12},
        {SdfValueTypeNames->Vector3d, "double3 (vector)", 24},
        {SdfValueTypeNames->TexCoord2f, "float2 (texCoord)", 8},
        {SdfValueTypeNames->Matrix2d, "matrix2d", 32},
        {SdfValueTypeNames->Matrix3d, "matrix3d", 72},
        {SdfValueTypeNames->Matrix4d, "matrix4d", 128},
        {SdfValueTypeNames->Frame4d, "matrix4d (frame)", 128},
        {SdfValueTypeNames->Quatd, "quatd", 32},
        {SdfValueTypeNames->Quatf, "quatf", 16},
        {SdfValueTypeNames->Quath, "quath", 8},
        {SdfValueTypeNames->FloatArray, "float[]", 0},
        {SdfValueTypeNames->TokenArray, "token[]", 0},
        {SdfValueTypeNames->Color3fArray, "float3[] (color)", 0},
        {SdfValueTypeNames->Point3fArray, "float3[] (position)", 0},
    };
    const pxr::UsdPrim prim = define("/Types");
    int index = 0;
    for (const auto& c : cases) {
        // Attributes are named a0, a1, ... in case order, so the second loop finds each case's
        // attribute by the same index.
        prim.CreateAttribute(pxr::TfToken("a" + std::to_string(index++)), c.type);
    }
    index = 0;
    // The prim first enters the runtime stage at the first find here, after every attribute was
    // authored. HoldsOnlyWhatWasBroughtIn shows that attributes authored later would be missing.
    for (const auto& c : cases) {
        const std::string name = "a" + std::to_string(index++);
        const usdrt::UsdAttribute attribute = find("/Types").GetAttribute(usdrt::TfToken(name));
        ASSERT_TRUE(attribute.IsValid()) << c.spelling;
        EXPECT_EQ(attribute.GetTypeName().GetAsString(), c.spelling) << c.type;
        // The expected size is one value's bytes. For example, Matrix3d is 9 doubles, so 72 bytes,
        // and Quath is 4 halves, so 8 bytes.
        EXPECT_EQ(attribute.GetTypeName()._GetStorageSize(), c.storage) << c.type;
    }
}

// A typed set stores only a value of the attribute's runtime type (tokens as usdrt::TfToken,
// asset paths as usdrt::SdfAssetPath, never a plain string).
TEST_F(RuntimeStageTest, TypedSetChecksTheStorageSize) {
    using usdrt::UsdAttribute;
    // Each case names a value type, a lambda that calls the typed Set with one C++ type, and
    // whether that Set must store.
    struct Case {
        const char* name;
        pxr::SdfValueTypeName type;
        std::function<bool(UsdAttribute&)> set;
        bool stored;
    };
    // The check goes by type, not only by size. A uint32_t for an int attribute and an int64_t for
    // an 8-byte token attribute are both refused. So are an int for a uchar, a float for a half,
    // text for an asset, and a single float for a float array.
    const Case cases[] = {
        {"float3 of floats", SdfValueTypeNames->Float3,
         [](UsdAttribute& a) { return a.Set(usdrt::GfVec3f(1, 2, 3)); }, true},
        {"float3 of doubles", SdfValueTypeNames->Float3,
         [](UsdAttribute& a) { return a.Set(usdrt::GfVec3d(1, 2, 3)); }, false},
        {"float3 of one float", SdfValueTypeNames->Float3,
         [](UsdAttribute& a) { return a.Set(1.0f); }, false},
        {"color3f of floats", SdfValueTypeNames->Color3f,
         [](UsdAttribute& a) { return a.Set(usdrt::GfVec3f(1, 0, 0)); }, true},
        {"uchar of uint8_t", SdfValueTypeNames->UChar,
         [](UsdAttribute& a) { return a.Set(uint8_t(44)); }, true},
        {"uchar of int", SdfValueTypeNames->UChar, [](UsdAttribute& a) { return a.Set(44); },
         false},
        {"int of int32_t", SdfValueTypeNames->Int,
         [](UsdAttribute& a) { return a.Set(int32_t(7)); }, true},
        {"int of uint32_t (same size, another type)", SdfValueTypeNames->Int,
         [](UsdAttribute& a) { return a.Set(uint32_t(7)); }, false},
        {"half of half", SdfValueTypeNames->Half,
         [](UsdAttribute& a) { return a.Set(usdrt::GfHalf(1.5f)); }, true},
        {"half of float", SdfValueTypeNames->Half, [](UsdAttribute& a) { return a.Set(1.5f); },
         false},
        {"bool of bool", SdfValueTypeNames->Bool, [](UsdAttribute& a) { return a.Set(true); },
         true},
        {"token of usdrt token", SdfValueTypeNames->Token,
         [](UsdAttribute& a) { return a.Set(usdrt::TfToken("inherited")); }, true},
        {"token of an 8-byte number", SdfValueTypeNames->Token,
         [](UsdAttribute& a) { return a.Set(int64_t(12345)); }, false},
        {"string of text", SdfValueTypeNames->String,
         [](UsdAttribute& a) { return a.Set(std::string("abc")); }, true},
        {"asset of an asset path", SdfValueTypeNames->Asset,
         [](UsdAttribute& a) { return a.Set(usdrt::SdfAssetPath("./b.usd")); }, true},
        {"asset of text", SdfValueTypeNames->Asset,
         [](UsdAttribute& a) { return a.Set(std::string("./b.usd")); }, false},
        {"string of an asset path", SdfValueTypeNames->String,
         [](UsdAttribute& a) { return a.Set(usdrt::SdfAssetPath("./b.usd")); }, false},
        {"string of a number", SdfValueTypeNames->String, [](UsdAttribute& a) { return a.Set(5); },
         false},
        {"int of text", SdfValueTypeNames->Int,
         [](UsdAttribute& a) { return a.Set(std::string("5")); }, false},
        {"matrix4d of matrix4d", SdfValueTypeNames->Matrix4d,
         [](UsdAttribute& a) {
             // SetDiagonal works on a temporary default matrix. Its result is copied into the
             // matrix that is passed to Set.
             return a.Set(usdrt::GfMatrix4d(usdrt::GfMatrix4d().SetDiagonal(2.0)));
         },
         true},
        {"matrix4d of matrix3d", SdfValueTypeNames->Matrix4d,
         [](UsdAttribute& a) {
             // A 3x3 matrix of the right element type is still refused by a 4x4 attribute.
             return a.Set(usdrt::GfMatrix3d(usdrt::GfMatrix3d().SetDiagonal(2.0)));
         },
         false},
        {"quatd of quatd", SdfValueTypeNames->Quatd,
         [](UsdAttribute& a) { return a.Set(usdrt::GfQuatd(1, 0, 0, 0)); }, true},
        {"float[] of float", SdfValueTypeNames->FloatArray,
         [](UsdAttribute& a) { return a.Set(1.0f); }, false},
    };
    // The attributes are on the prim when the runtime stage brings it in.
    const pxr::UsdPrim prim = define("/P");
    int index = 0;
    for (const Case& c : cases) {
        prim.CreateAttribute(pxr::TfToken("a" + std::to_string(index++)), c.type);
    }
    index = 0;
    for (const Case& c : cases) {
        const std::string name = "a" + std::to_string(index++);
        // Every find after the first returns the prim already in the runtime stage, with all
        // attributes authored above.
        UsdAttribute attribute = find("/P").GetAttribute(usdrt::TfToken(name));
        // Standard output and error are captured around each Set alone. A refused value must come
        // back as false without any message being printed.
        qvtest::LogCapture capture(qvtest::LogCapture::kStandardOutput |
                                   qvtest::LogCapture::kStandardError);
        EXPECT_EQ(c.set(attribute), c.stored) << c.name;
        capture.stop();
        EXPECT_EQ(capture.log(), "") << "nothing reported: " << c.name;
        EXPECT_EQ(capture.errors(), "") << "nothing reported: " << c.name;
        // Each attribute is set once, so HasValue tells whether that one Set stored. A refused Set
        // leaves no value behind.
        EXPECT_EQ(attribute.HasValue(), c.stored) << c.name;
    }
}

// Runtime values start from the USD values authored before the prim was brought in. Get needs the
// matching type, and USD sees runtime edits only after WriteToStage.
TEST_F(RuntimeStageTest, ValuesStartFromTheAuthoredOnesAndReadBack) {
    const pxr::UsdPrim prim = define("/P");
    prim.CreateAttribute(pxr::TfToken("tint"), SdfValueTypeNames->Color3f)
        .Set(pxr::GfVec3f(0.1f, 0.2f, 0.3f));
    prim.CreateAttribute(pxr::TfToken("mode"), SdfValueTypeNames->Token).Set(pxr::TfToken("fast"));
    prim.CreateAttribute(pxr::TfToken("label"), SdfValueTypeNames->String).Set("a long label text");
    prim.CreateAttribute(pxr::TfToken("on"), SdfValueTypeNames->Bool).Set(true);
    const usdrt::UsdPrim runtimePrim = find("/P");

    usdrt::GfVec3f tint;
    ASSERT_TRUE(runtimePrim.GetAttribute(usdrt::TfToken("tint")).Get(&tint));
    EXPECT_EQ(tint, usdrt::GfVec3f(0.1f, 0.2f, 0.3f));
    usdrt::TfToken mode;
    ASSERT_TRUE(runtimePrim.GetAttribute(usdrt::TfToken("mode")).Get(&mode));
    EXPECT_EQ(mode.GetString(), "fast");
    bool on = false;
    ASSERT_TRUE(runtimePrim.GetAttribute(usdrt::TfToken("on")).Get(&on));
    EXPECT_TRUE(on);

    // Text is resized to the new value, not overlaid on the old bytes.
    usdrt::UsdAttribute label = runtimePrim.GetAttribute(usdrt::TfToken("label"));
    ASSERT_TRUE(label.Set(std::string("short")));
    std::string text;
    ASSERT_TRUE(label.Get(&text));
    // The authored label is longer than "short", so leftover bytes from it would show up in this
    // read.
    EXPECT_EQ(text, "short");

    // Get into a double from a float3 attribute is refused. A missing name gives false from
    // HasAttribute and an invalid handle from GetAttribute.
    double wrongSize = 0;
    EXPECT_FALSE(runtimePrim.GetAttribute(usdrt::TfToken("tint")).Get(&wrongSize));
    EXPECT_TRUE(runtimePrim.HasAttribute(usdrt::TfToken("tint")));
    EXPECT_FALSE(runtimePrim.HasAttribute(usdrt::TfToken("missing")));
    EXPECT_FALSE(runtimePrim.GetAttribute(usdrt::TfToken("missing")).IsValid());

    // The USD stage keeps its authored value until the runtime values are written back.
    pxr::GfVec3f authored;
    // The two Set results are not checked here. The reads after WriteToStage show that both took.
    label.Set(std::string("written back"));
    runtimePrim.GetAttribute(usdrt::TfToken("tint")).Set(usdrt::GfVec3f(1, 1, 1));
    prim.GetAttribute(pxr::TfToken("tint")).Get(&authored);
    EXPECT_EQ(authored, pxr::GfVec3f(0.1f, 0.2f, 0.3f));
    // WriteToStage copies runtime values into USD. Both the new tint and the new label are read
    // from the USD attributes afterwards.
    ASSERT_TRUE(runtime->WriteToStage());
    prim.GetAttribute(pxr::TfToken("tint")).Get(&authored);
    EXPECT_EQ(authored, pxr::GfVec3f(1, 1, 1));
    std::string authoredLabel;
    prim.GetAttribute(pxr::TfToken("label")).Get(&authoredLabel);
    EXPECT_EQ(authoredLabel, "written back");
}

// The Fabric world matrix attribute is created on the runtime prim with an identity default. A
// second create keeps the stored value, and after WriteToStage the USD export holds it as a custom
// matrix4d.
TEST_F(RuntimeStageTest, WorldMatrixIsWrittenBackForExport) {
    define("/World/QV_Session/prim0");
    const usdrt::UsdPrim prim = find("/World/QV_Session/prim0");
    // Row by row, with the translation (10, 20, 30) in the last row. That row is what the export
    // text below must show.
    const usdrt::GfMatrix4d matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1);
    usdrt::UsdAttribute attribute = usdrt::RtXformable(prim).CreateFabricHierarchyWorldMatrixAttr();
    ASSERT_TRUE(attribute.IsValid());
    EXPECT_EQ(attribute.GetTypeName().GetAsString(), "matrix4d");
    usdrt::GfMatrix4d read;
    ASSERT_TRUE(attribute.Get(&read));
    EXPECT_EQ(read, usdrt::GfMatrix4d(usdrt::GfMatrix4d().SetIdentity()))
        << "created with its default";
    ASSERT_TRUE(attribute.Set(matrix));
    EXPECT_TRUE(usdrt::RtXformable(prim).CreateFabricHierarchyWorldMatrixAttr().Get(&read));
    EXPECT_EQ(read, matrix) << "a second create keeps the value";

    ASSERT_TRUE(runtime->WriteToStage());
    std::string text;
    stage->ExportToString(&text, false);
    EXPECT_NE(text.find("custom matrix4d omni:fabric:worldMatrix = ( (1, 0, 0, 0), (0, 1, 0, 0), "
                        "(0, 0, 1, 0), (10, 20, 30, 1) )"),
              std::string::npos)
        << text;
}

// World transforms from authored ops: (ops of parent, ops of child) -> child's world matrix.
TEST_F(RuntimeStageTest, ComputesWorldTransformsFromUsd) {
    const pxr::UsdPrim parent = define("/World");
    const pxr::UsdPrim child = define("/World/Child");
    // Authors each op with a type chosen from the value it holds: double3, float3, quatf or
    // matrix4d, and float for anything else. The names are then written, in the given order, as
    // xformOpOrder, a uniform token array. An empty value adds only the name, as for
    // "!resetXformStack!".
    auto setOps = [](const pxr::UsdPrim& prim,
                     const std::vector<std::pair<std::string, pxr::VtValue>>& ops) {
        pxr::VtArray<pxr::TfToken> order;
        for (const auto& [name, value] : ops) {
            order.push_back(pxr::TfToken(name));
            if (!value.IsEmpty()) {
                const pxr::SdfValueTypeName type =
                    value.IsHolding<pxr::GfVec3d>()      ? SdfValueTypeNames->Double3
                    : value.IsHolding<pxr::GfVec3f>()    ? SdfValueTypeNames->Float3
                    : value.IsHolding<pxr::GfQuatf>()    ? SdfValueTypeNames->Quatf
                    : value.IsHolding<pxr::GfMatrix4d>() ? SdfValueTypeNames->Matrix4d
                                                         : SdfValueTypeNames->Float;
                // The false argument creates an attribute that is not custom.
                prim.CreateAttribute(pxr::TfToken(name), type, false).Set(value);
            }
        }
        prim.CreateAttribute(pxr::TfToken("xformOpOrder"), SdfValueTypeNames->TokenArray, false,
                             pxr::SdfVariabilityUniform)
            .Set(order);
    };
    // Parent ops: translate (10,0,0), then rotateZ 90, then scale 2. The child point is scaled
    // first and moved last, as the position checks below confirm.
    setOps(parent, {{"xformOp:translate", pxr::VtValue(pxr::GfVec3d(10, 0, 0))},
                    {"xformOp:rotateZ", pxr::VtValue(90.0f)},
                    {"xformOp:scale", pxr::VtValue(pxr::GfVec3f(2, 2, 2))}});
    setOps(child, {{"xformOp:translate:offset", pxr::VtValue(pxr::GfVec3d(1, 0, 0))}});

    usdrt::RtXformable parentXform(find("/World"));
    // SetWorldXformFromUsd computes the world transform from the authored ops and fills the
    // runtime world scale, orientation and position attributes that are read below.
    ASSERT_TRUE(parentXform.SetWorldXformFromUsd());
    usdrt::GfVec3f scale;
    ASSERT_TRUE(parentXform.GetWorldScaleAttr().Get(&scale));
    EXPECT_NEAR(scale[0], 2.0f, 1e-6);
    EXPECT_NEAR(scale[1], 2.0f, 1e-6);
    EXPECT_NEAR(scale[2], 2.0f, 1e-6);
    usdrt::GfQuatf orientation;
    ASSERT_TRUE(parentXform.GetWorldOrientationAttr().Get(&orientation));
    // A 90 degree turn about z gives the quaternion (cos 45°, 0, 0, sin 45°). Its real part and z
    // part are both √0.5, about 0.7071.
    EXPECT_NEAR(orientation.GetReal(), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(orientation.GetImaginary()[2], std::sqrt(0.5), 1e-6);

    // The child's origin: (1,0,0) scaled by 2, turned 90 degrees about z, moved by (10,0,0).
    usdrt::RtXformable childXform(find("/World/Child"));
    ASSERT_TRUE(childXform.SetWorldXformFromUsd());
    usdrt::GfVec3d position;
    ASSERT_TRUE(childXform.GetWorldPositionAttr().Get(&position));
    EXPECT_NEAR(position[0], 10.0, 1e-9);
    EXPECT_NEAR(position[1], 2.0, 1e-9);
    EXPECT_NEAR(position[2], 0.0, 1e-9);
    usdrt::GfMatrix4d world;
    ASSERT_TRUE(childXform.GetFabricHierarchyWorldMatrixAttr().Get(&world));
    // In the row-major world matrix, [3][1] is the y of the translation row. It is the same 2 as
    // the world position's y.
    EXPECT_NEAR(world[3][1], 2.0, 1e-9);

    // resetXformStack: the child ignores its parent.
    setOps(child, {{"!resetXformStack!", pxr::VtValue()},
                   {"xformOp:translate:offset", pxr::VtValue(pxr::GfVec3d(1, 0, 0))}});
    // With "!resetXformStack!" first in the order, only the child's own ops count. The world
    // position is then exactly its offset, (1,0,0).
    ASSERT_TRUE(childXform.SetWorldXformFromUsd());
    ASSERT_TRUE(childXform.GetWorldPositionAttr().Get(&position));
    EXPECT_EQ(position, usdrt::GfVec3d(1, 0, 0));

    // A prim without ops has its ancestors' transform; an invalid prim does nothing.
    define("/Plain");
    usdrt::RtXformable plain(find("/Plain"));
    // /Plain is top-level with no ops, so its world scale comes out as 1 on every axis.
    ASSERT_TRUE(plain.SetWorldXformFromUsd());
    ASSERT_TRUE(plain.GetWorldScaleAttr().Get(&scale));
    EXPECT_EQ(scale, usdrt::GfVec3f(1, 1, 1));
    // A default-built UsdPrim is invalid. The compute returns false and there is no world scale
    // attribute to read.
    EXPECT_FALSE(usdrt::RtXformable(usdrt::UsdPrim()).SetWorldXformFromUsd());
    EXPECT_FALSE(usdrt::RtXformable(usdrt::UsdPrim()).GetWorldScaleAttr().IsValid());
}

// The runtime stage holds what it brought in: a prim's attributes come with the prim, and the
// prim stays out of the runtime stage once its USD prim went, until its path is looked up again.
TEST_F(RuntimeStageTest, HoldsOnlyWhatWasBroughtIn) {
    // The speed attribute exists before the first find, so it is brought in with the prim.
    pxr::UsdPrim usdPrim = define("/World/Car");
    usdPrim.CreateAttribute(pxr::TfToken("speed"), SdfValueTypeNames->Float);
    const usdrt::UsdPrim car = find("/World/Car");
    ASSERT_TRUE(car.HasAttribute(usdrt::TfToken("speed")));

    // Authored on USD later (as a variant switch does): not in the runtime stage.
    usdPrim.CreateAttribute(pxr::TfToken("wheels"), SdfValueTypeNames->Int);
    EXPECT_FALSE(car.HasAttribute(usdrt::TfToken("wheels")));
    EXPECT_FALSE(car.GetAttribute(usdrt::TfToken("wheels")).IsValid());
    // A find with true returns the prim already held and does not add USD attributes authored
    // since it was brought in.
    EXPECT_FALSE(find("/World/Car").HasAttribute(usdrt::TfToken("wheels")))
        << "a new lookup of a prim in the runtime stage brings nothing in";

    // Removed and made again: out of the runtime stage until looked up again.
    stage->RemovePrim(pxr::SdfPath("/World/Car"));
    EXPECT_FALSE(car.IsValid());
    // The prim is defined again with a new attribute. Until a find brings the path in again, the
    // old handle stays invalid and a lookup with false fails.
    define("/World/Car").CreateAttribute(pxr::TfToken("wheels"), SdfValueTypeNames->Int);
    EXPECT_FALSE(car.IsValid()) << "USD has a prim there, the runtime stage has not";
    EXPECT_FALSE(runtime->GetPrimAtPath(usdrt::SdfPath("/World/Car"), false).IsValid());
    const usdrt::UsdPrim again = find("/World/Car");
    ASSERT_TRUE(again.IsValid());
    // After the new find, the old handle is valid again and sees the same prim as the new one.
    EXPECT_TRUE(car.IsValid()) << "handles address the prim by path";
    EXPECT_TRUE(again.HasAttribute(usdrt::TfToken("wheels")));

    // Under a deactivated ancestor: out; reactivated and looked up: in again.
    stage->GetPrimAtPath(pxr::SdfPath("/World")).SetActive(false);
    EXPECT_FALSE(again.IsValid());
    stage->GetPrimAtPath(pxr::SdfPath("/World")).SetActive(true);
    EXPECT_FALSE(again.IsValid());
    EXPECT_TRUE(find("/World/Car").IsValid());
    EXPECT_TRUE(again.IsValid());
}

// Attach finds the runtime stage of a stage in the stage cache only.
TEST_F(RuntimeStageTest, AttachToAnErasedOrNeverUsedIdFindsNothing) {
    // other is attached while it is still in the cache, to show that its id works. It is then
    // erased, so the same id must find nothing.
    define("/World");
    const pxr::UsdStageRefPtr other = pxr::UsdStage::CreateInMemory();
    other->DefinePrim(pxr::SdfPath("/World"));
    const long int erasedId = pxr::UsdUtilsStageCache::Get().Insert(other).ToLongInt();
    ASSERT_TRUE(usdrt::UsdStage::Attach(omni::fabric::UsdStageId(erasedId))
                    ->GetPrimAtPath(usdrt::SdfPath("/World"))
                    .IsValid());
    pxr::UsdUtilsStageCache::Get().Erase(other);

    // Ids tried: the erased one, one a thousand past it, zero, and the largest uint64_t. Each must
    // still give a stage object that has no USD stage and finds no "/World".
    const struct {
        const char* what;
        uint64_t id;
    } cases[] = {
        {"erased", static_cast<uint64_t>(erasedId)},
        {"never used", static_cast<uint64_t>(erasedId) + 1000},
        {"zero", 0},
        {"all bits", ~uint64_t(0)},
    };
    for (const auto& c : cases) {
        const usdrt::UsdStageRefPtr attached =
            usdrt::UsdStage::Attach(omni::fabric::UsdStageId(c.id));
        ASSERT_TRUE(attached) << c.what;
        EXPECT_FALSE(attached->HasUsdStage()) << c.what;
        EXPECT_FALSE(attached->GetPrimAtPath(usdrt::SdfPath("/World"), true).IsValid()) << c.what;
    }
    // The fixture's own stage, still in the cache, keeps resolving after the other stage was
    // erased.
    EXPECT_TRUE(runtime->GetPrimAtPath(usdrt::SdfPath("/World")).IsValid())
        << "the stage still in the cache is found";
}

// A counted token's text lives while some token holds it; an immortal one for good.
TEST_F(RuntimeStageTest, TokensAreCountedUnlessImmortal) {
    // The Fabric token service is used to resolve raw handles and texts independently of any token
    // object.
    const omni::fabric::IToken* tokens = omni::fabric::getTokenService();
    ASSERT_NE(tokens, nullptr);
    omni::fabric::TokenC raw;
    {
        const omni::fabric::Token counted(std::string("qv:counted:") + "temporary");
        // raw is a plain handle that holds no count. It outlives the token and is used to ask the
        // service after the scope.
        raw = counted.asTokenC();
        const omni::fabric::Token copy = counted;
        EXPECT_STREQ(copy.getText(), "qv:counted:temporary");
        // A copy and a new token of the same text are equal to the original. All three are
        // released at the closing brace.
        EXPECT_EQ(copy, omni::fabric::Token("qv:counted:temporary"));
    }
    // Once the last counted holder is gone, the raw handle resolves to no text, and findHandle
    // finds no handle for the text.
    EXPECT_EQ(tokens->getText(raw), nullptr) << "the last token took its text with it";
    EXPECT_EQ(tokens->findHandle("qv:counted:temporary").token, 0u);

    {
        // createImmortal keeps its text with no holder. After the scope, the raw handle still
        // gives the text back.
        const omni::fabric::Token immortal =
            omni::fabric::Token::createImmortal(std::string("qv:immortal:name").c_str());
        raw = immortal.asTokenC();
        EXPECT_TRUE(immortal.isImmortal());
    }
    EXPECT_STREQ(tokens->getText(raw), "qv:immortal:name");
    EXPECT_EQ(usdrt::TfToken("qv:immortal:name"), usdrt::TfToken(omni::fabric::Token(raw)))
        << "a counted token of the same text is the same token";
    // An empty text makes an empty runtime token.
    EXPECT_TRUE(usdrt::TfToken("").IsEmpty());
}

// Token values and attribute names are held as counted tokens: a value or name outlives the
// caller's token, and a value's text goes when a new value replaces it and nothing else holds it.
TEST_F(RuntimeStageTest, HoldsTokenValuesAndNamesCounted) {
    const omni::fabric::IToken* tokens = omni::fabric::getTokenService();
    ASSERT_NE(tokens, nullptr);
    pxr::UsdPrim usdPrim = define("/P");
    usdPrim.CreateAttribute(pxr::TfToken("mode"), SdfValueTypeNames->Token);
    const usdrt::UsdPrim prim = find("/P");
    usdrt::UsdAttribute mode = prim.GetAttribute(usdrt::TfToken("mode"));
    // The argument is a temporary, so after Set the attribute is the only holder of the text. Get
    // then still reads it back.
    ASSERT_TRUE(mode.Set(usdrt::TfToken(std::string("qv:first:value"))));
    usdrt::TfToken read;
    ASSERT_TRUE(mode.Get(&read)) << "the attribute holds the value the caller let go of";
    EXPECT_EQ(read.GetString(), "qv:first:value");
    // read is cleared so that, after the second Set, nothing in the test holds "qv:first:value"
    // any more, and its text must be gone.
    read = usdrt::TfToken();
    ASSERT_TRUE(mode.Set(usdrt::TfToken(std::string("qv:second:value"))));
    EXPECT_EQ(tokens->findHandle("qv:first:value").token, 0u)
        << "the replaced value's text went with its last holder";
    // WriteToStage carries the second token value back to the USD attribute as the same text.
    ASSERT_TRUE(runtime->WriteToStage());
    pxr::TfToken authored;
    usdPrim.GetAttribute(pxr::TfToken("mode")).Get(&authored);
    EXPECT_EQ(authored.GetString(), "qv:second:value");

    {
        // The name token is released at the closing brace. The attribute keeps its own count on
        // the name, so it is still found afterwards.
        const usdrt::TfToken name(std::string("qv:created:counted"));
        ASSERT_TRUE(prim.CreateAttribute(name, usdrt::SdfValueTypeNames->Float).IsValid());
    }
    EXPECT_TRUE(prim.HasAttribute(usdrt::TfToken("qv:created:counted")))
        << "the attribute holds its name";
}

// Without the Fabric plugin the runtime layer says so once and works with empty tokens.
TEST_F(RuntimeStageTest, WithoutFrameworkTokensAreEmptyAndSaidOnce) {
    // The attribute is authored before EXPECT_EXIT. The statement then runs in a separate
    // death-test process, where releasing the plugin framework leaves this process untouched.
    // stderr must hold exactly one notice line followed by "empty found", although two kinds of
    // token are made.
    define("/World").CreateAttribute(pxr::TfToken("speed"), SdfValueTypeNames->Float);
    EXPECT_EXIT(
        {
            carb::releaseFramework();
            const omni::fabric::Token first("qv:no:framework");
            const usdrt::TfToken second("qv:second");
            const bool empty = first.isEmpty() && second.IsEmpty() && *first.getText() == '\0';
            // Paths need no token: the prim is found, its attributes are not.
            const usdrt::UsdPrim world = find("/World");
            const bool found = world.IsValid() && !world.HasAttribute(usdrt::TfToken("speed"));
            std::cerr << (empty ? "empty" : "not empty") << (found ? " found" : " not found");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^\\[usdrt\\] Fabric token and path services unavailable: no plugin framework is "
        "running; tokens and paths are empty\nempty found$");
}

// The runtime layer's value types are its own: laid out as plain arrays, with what the
// connector needs, and the USD library's types are refused by the typed set and get.
TEST(RuntimeValueTypes, AreTheRuntimeLayersOwn) {
    // The sizes pin the runtime types to packed components. Three floats make 12 bytes, four
    // doubles 32, two halves 4, sixteen doubles 128, four floats in quatf 16, and four halves in
    // quath 8.
    static_assert(sizeof(usdrt::GfVec3f) == 12 && sizeof(usdrt::GfVec4d) == 32);
    static_assert(sizeof(usdrt::GfVec2h) == 4 && sizeof(usdrt::GfVec3i) == 12);
    static_assert(sizeof(usdrt::GfMatrix4d) == 128 && sizeof(usdrt::GfMatrix2d) == 32);
    static_assert(sizeof(usdrt::GfQuatf) == 16 && sizeof(usdrt::GfQuath) == 8);
    static_assert(std::is_trivially_copyable_v<usdrt::GfMatrix3d>);
    static_assert(!std::is_same_v<usdrt::GfVec3f, pxr::GfVec3f>);
    // Rt_IsValueType is false for the USD library's vector and matrix and true for usdrt::GfQuatd.
    static_assert(!usdrt::Rt_IsValueType<pxr::GfVec3f>::value);
    static_assert(!usdrt::Rt_IsValueType<pxr::GfMatrix4d>::value);
    static_assert(usdrt::Rt_IsValueType<usdrt::GfQuatd>::value);

    // The constructor takes the real part first, but memory starts with the imaginary parts.
    // parts[0] is the first imaginary value 2 and parts[3] is the real part 1.
    const usdrt::GfQuatf quat(1.0f, 2.0f, 3.0f, 4.0f);
    const float* parts = reinterpret_cast<const float*>(&quat);
    EXPECT_EQ(parts[0], 2.0f) << "imaginary parts first";
    EXPECT_EQ(parts[3], 1.0f) << "real part last";
    EXPECT_EQ(usdrt::GfQuatd::GetIdentity(), usdrt::GfQuatd(1, 0, 0, 0));

    usdrt::GfMatrix3d identity;
    identity.SetIdentity();
    EXPECT_EQ(identity, usdrt::GfMatrix3d(1, 0, 0, 0, 1, 0, 0, 0, 1));
    // Elements fill rows first. (1,2,3,4) makes rows (1,2) and (3,4), so [1][0] is 3.
    EXPECT_EQ(usdrt::GfMatrix2d(1, 2, 3, 4)[1][0], 3.0) << "row by row";

    // Each case gives a float and the 16-bit pattern its half must have. 65504 is the largest
    // finite half, and 1e6 lies beyond that range.
    const struct {
        float value;
        uint16_t bits;
    } halves[] = {{0.0f, 0x0000},
                  {1.0f, 0x3c00},
                  {-2.0f, 0xc000},
                  {1.5f, 0x3e00},
                  {65504.0f, 0x7bff},
                  {1e6f, 0x7c00},
                  {5.960464477539063e-08f, 0x0001}};
    for (const auto& h : halves) {
        EXPECT_EQ(usdrt::GfHalf(h.value).bits(), h.bits) << h.value;
        // Only the out-of-range case cannot convert back to its float, so it is checked by its
        // bits alone. Every other value must round-trip exactly.
        if (h.bits != 0x7c00) {
            EXPECT_EQ(static_cast<float>(usdrt::GfHalf(h.value)), h.value) << h.value;
        }
    }
}

// The computed world attributes have fixed types: scale is a float3 with the vector role, position
// a double3, and orientation a quatf.
TEST_F(RuntimeStageTest, WorldScaleIsAVector) {
    define("/World");
    usdrt::RtXformable xform(find("/World"));
    ASSERT_TRUE(xform.SetWorldXformFromUsd());
    EXPECT_EQ(xform.GetWorldScaleAttr().GetTypeName().GetAsString(), "float3 (vector)");
    EXPECT_EQ(xform.GetWorldPositionAttr().GetTypeName().GetAsString(), "double3");
    EXPECT_EQ(xform.GetWorldOrientationAttr().GetTypeName().GetAsString(), "quatf");
}

}  // namespace
