// The runtime stage layer over the embedded stage: attach, lookup, typed values, transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usdUtils/stageCache.h>
#include <usdrt/scenegraph/usd/rt/xformable.h>
#include <usdrt/scenegraph/usd/usd/stage.h>

using pxr::SdfValueTypeNames;

namespace {

class RuntimeStageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stage = pxr::UsdStage::CreateInMemory();
        stageId = pxr::UsdUtilsStageCache::Get().Insert(stage).ToLongInt();
        runtime = usdrt::UsdStage::Attach(stageId);
    }
    void TearDown() override { pxr::UsdUtilsStageCache::Get().Erase(stage); }

    pxr::UsdPrim define(const char* path) { return stage->DefinePrim(pxr::SdfPath(path)); }
    usdrt::UsdPrim find(const char* path) {
        return runtime->GetPrimAtPath(usdrt::SdfPath(path), true);
    }

    pxr::UsdStageRefPtr stage;
    long int stageId = -1;
    usdrt::UsdStageRefPtr runtime;
};

TEST_F(RuntimeStageTest, AttachToAnUnknownIdFindsNothing) {
    const usdrt::UsdStageRefPtr detached = usdrt::UsdStage::Attach(stageId + 1000);
    ASSERT_TRUE(detached) << "an object is always returned";
    EXPECT_FALSE(detached->HasUsdStage());
    define("/World");
    EXPECT_FALSE(detached->GetPrimAtPath(usdrt::SdfPath("/World"), true).IsValid());
    EXPECT_FALSE(detached->WriteToStage());
}

TEST_F(RuntimeStageTest, FindsPrimsAuthoredAfterTheAttach) {
    EXPECT_FALSE(find("/World/QV_Session/prim0").IsValid());
    stage->OverridePrim(pxr::SdfPath("/World/QV_Session/prim0"));
    const usdrt::UsdPrim prim = find("/World/QV_Session/prim0");
    ASSERT_TRUE(prim.IsValid());
    EXPECT_EQ(prim.GetPath().GetToken().getString(), "/World/QV_Session/prim0");
    EXPECT_EQ(prim.GetParent().GetPath().GetString(), "/World/QV_Session");
    EXPECT_FALSE(find("/World").GetParent().IsValid()) << "the pseudo-root is no runtime prim";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(find("/World/12").IsValid()) << "an ill-formed path finds nothing";
    const usdrt::SdfPath illFormed("/World/12");
    EXPECT_TRUE(illFormed.IsEmpty());
    EXPECT_EQ(illFormed.GetString(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/World/12"), std::string::npos)
        << "the bad text is reported when the path is read";
    define("/Other");
    EXPECT_FALSE(runtime->GetPrimAtPath(usdrt::SdfPath("/Other"), false).IsValid())
        << "not yet in the runtime store";
    EXPECT_TRUE(runtime->GetPrimAtPath(usdrt::SdfPath("/World/QV_Session/prim0"), false).IsValid());
}

TEST_F(RuntimeStageTest, HandlesShareThePrimAndNoticeRemoval) {
    define("/World/QV_Session/prim0");
    const usdrt::UsdPrim first = find("/World/QV_Session/prim0");
    const usdrt::UsdPrim second = find("/World/QV_Session/prim0");
    EXPECT_EQ(first, second);
    pxr::UsdPrim usdPrim = stage->GetPrimAtPath(pxr::SdfPath("/World/QV_Session/prim0"));
    usdPrim.CreateAttribute(pxr::TfToken("size"), SdfValueTypeNames->Float);
    const usdrt::UsdAttribute size = first.GetAttribute(usdrt::TfToken("size"));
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
        const std::string name = "a" + std::to_string(index++);
        prim.CreateAttribute(pxr::TfToken(name), c.type);
        const usdrt::UsdAttribute attribute = find("/Types").GetAttribute(usdrt::TfToken(name));
        ASSERT_TRUE(attribute.IsValid()) << c.spelling;
        EXPECT_EQ(attribute.GetTypeName().GetAsString(), c.spelling) << c.type;
        EXPECT_EQ(attribute.GetTypeName().GetStorageSize(), c.storage) << c.type;
    }
}

// A typed set stores only a value of exactly the storage size (and, for tokens, a token).
TEST_F(RuntimeStageTest, TypedSetChecksTheStorageSize) {
    using usdrt::UsdAttribute;
    struct Case {
        const char* name;
        pxr::SdfValueTypeName type;
        std::function<bool(const UsdAttribute&)> set;
        bool stored;
    };
    const Case cases[] = {
        {"float3 of floats", SdfValueTypeNames->Float3,
         [](const UsdAttribute& a) { return a.Set(usdrt::GfVec3f(1, 2, 3)); }, true},
        {"float3 of doubles", SdfValueTypeNames->Float3,
         [](const UsdAttribute& a) { return a.Set(usdrt::GfVec3d(1, 2, 3)); }, false},
        {"float3 of one float", SdfValueTypeNames->Float3,
         [](const UsdAttribute& a) { return a.Set(1.0f); }, false},
        {"color3f of floats", SdfValueTypeNames->Color3f,
         [](const UsdAttribute& a) { return a.Set(usdrt::GfVec3f(1, 0, 0)); }, true},
        {"uchar of uint8_t", SdfValueTypeNames->UChar,
         [](const UsdAttribute& a) { return a.Set(uint8_t(44)); }, true},
        {"uchar of int", SdfValueTypeNames->UChar, [](const UsdAttribute& a) { return a.Set(44); },
         false},
        {"int of uint32_t (same size)", SdfValueTypeNames->Int,
         [](const UsdAttribute& a) { return a.Set(uint32_t(7)); }, true},
        {"half of half", SdfValueTypeNames->Half,
         [](const UsdAttribute& a) { return a.Set(usdrt::GfHalf(1.5f)); }, true},
        {"half of float", SdfValueTypeNames->Half,
         [](const UsdAttribute& a) { return a.Set(1.5f); }, false},
        {"bool of bool", SdfValueTypeNames->Bool, [](const UsdAttribute& a) { return a.Set(true); },
         true},
        {"token of usdrt token", SdfValueTypeNames->Token,
         [](const UsdAttribute& a) { return a.Set(usdrt::TfToken("inherited")); }, true},
        {"token of an 8-byte number", SdfValueTypeNames->Token,
         [](const UsdAttribute& a) { return a.Set(int64_t(12345)); }, false},
        {"string of text", SdfValueTypeNames->String,
         [](const UsdAttribute& a) { return a.Set(std::string("abc")); }, true},
        {"asset of text", SdfValueTypeNames->Asset,
         [](const UsdAttribute& a) { return a.Set("./b.usd"); }, true},
        {"string of a number", SdfValueTypeNames->String,
         [](const UsdAttribute& a) { return a.Set(5); }, false},
        {"int of text", SdfValueTypeNames->Int,
         [](const UsdAttribute& a) { return a.Set(std::string("5")); }, false},
        {"matrix4d of matrix4d", SdfValueTypeNames->Matrix4d,
         [](const UsdAttribute& a) { return a.Set(usdrt::GfMatrix4d(2.0)); }, true},
        {"matrix4d of matrix3d", SdfValueTypeNames->Matrix4d,
         [](const UsdAttribute& a) { return a.Set(usdrt::GfMatrix3d(2.0)); }, false},
        {"quatd of quatd", SdfValueTypeNames->Quatd,
         [](const UsdAttribute& a) { return a.Set(usdrt::GfQuatd(1, 0, 0, 0)); }, true},
        {"float[] of float", SdfValueTypeNames->FloatArray,
         [](const UsdAttribute& a) { return a.Set(1.0f); }, false},
    };
    const pxr::UsdPrim prim = define("/P");
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "a" + std::to_string(index++);
        prim.CreateAttribute(pxr::TfToken(name), c.type);
        const UsdAttribute attribute = find("/P").GetAttribute(usdrt::TfToken(name));
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.set(attribute), c.stored) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing reported: " << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing reported: " << c.name;
        EXPECT_EQ(attribute.HasValue(), c.stored) << c.name;
    }
}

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
    const usdrt::UsdAttribute label = runtimePrim.GetAttribute(usdrt::TfToken("label"));
    ASSERT_TRUE(label.Set(std::string("short")));
    std::string text;
    ASSERT_TRUE(label.Get(&text));
    EXPECT_EQ(text, "short");

    double wrongSize = 0;
    EXPECT_FALSE(runtimePrim.GetAttribute(usdrt::TfToken("tint")).Get(&wrongSize));
    EXPECT_TRUE(runtimePrim.HasAttribute(usdrt::TfToken("tint")));
    EXPECT_FALSE(runtimePrim.HasAttribute(usdrt::TfToken("missing")));
    EXPECT_FALSE(runtimePrim.GetAttribute(usdrt::TfToken("missing")).IsValid());

    // The USD stage keeps its authored value until the runtime values are written back.
    pxr::GfVec3f authored;
    label.Set(std::string("written back"));
    runtimePrim.GetAttribute(usdrt::TfToken("tint")).Set(usdrt::GfVec3f(1, 1, 1));
    prim.GetAttribute(pxr::TfToken("tint")).Get(&authored);
    EXPECT_EQ(authored, pxr::GfVec3f(0.1f, 0.2f, 0.3f));
    ASSERT_TRUE(runtime->WriteToStage());
    prim.GetAttribute(pxr::TfToken("tint")).Get(&authored);
    EXPECT_EQ(authored, pxr::GfVec3f(1, 1, 1));
    std::string authoredLabel;
    prim.GetAttribute(pxr::TfToken("label")).Get(&authoredLabel);
    EXPECT_EQ(authoredLabel, "written back");
}

TEST_F(RuntimeStageTest, WorldMatrixIsWrittenBackForExport) {
    define("/World/QV_Session/prim0");
    const usdrt::UsdPrim prim = find("/World/QV_Session/prim0");
    const usdrt::GfMatrix4d matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1);
    const usdrt::UsdAttribute attribute =
        usdrt::RtXformable(prim).CreateFabricHierarchyWorldMatrixAttr();
    ASSERT_TRUE(attribute.IsValid());
    EXPECT_EQ(attribute.GetTypeName().GetAsString(), "matrix4d");
    usdrt::GfMatrix4d read;
    ASSERT_TRUE(attribute.Get(&read));
    EXPECT_EQ(read, usdrt::GfMatrix4d(1.0)) << "created with its default";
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
                prim.CreateAttribute(pxr::TfToken(name), type, false).Set(value);
            }
        }
        prim.CreateAttribute(pxr::TfToken("xformOpOrder"), SdfValueTypeNames->TokenArray, false,
                             pxr::SdfVariabilityUniform)
            .Set(order);
    };
    setOps(parent, {{"xformOp:translate", pxr::VtValue(pxr::GfVec3d(10, 0, 0))},
                    {"xformOp:rotateZ", pxr::VtValue(90.0f)},
                    {"xformOp:scale", pxr::VtValue(pxr::GfVec3f(2, 2, 2))}});
    setOps(child, {{"xformOp:translate:offset", pxr::VtValue(pxr::GfVec3d(1, 0, 0))}});

    const usdrt::RtXformable parentXform(find("/World"));
    ASSERT_TRUE(parentXform.SetWorldXformFromUsd());
    usdrt::GfVec3f scale;
    ASSERT_TRUE(parentXform.GetWorldScaleAttr().Get(&scale));
    EXPECT_NEAR(scale[0], 2.0f, 1e-6);
    EXPECT_NEAR(scale[1], 2.0f, 1e-6);
    EXPECT_NEAR(scale[2], 2.0f, 1e-6);
    usdrt::GfQuatf orientation;
    ASSERT_TRUE(parentXform.GetWorldOrientationAttr().Get(&orientation));
    EXPECT_NEAR(orientation.GetReal(), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(orientation.GetImaginary()[2], std::sqrt(0.5), 1e-6);

    // The child's origin: (1,0,0) scaled by 2, turned 90 degrees about z, moved by (10,0,0).
    const usdrt::RtXformable childXform(find("/World/Child"));
    ASSERT_TRUE(childXform.SetWorldXformFromUsd());
    usdrt::GfVec3d position;
    ASSERT_TRUE(childXform.GetWorldPositionAttr().Get(&position));
    EXPECT_NEAR(position[0], 10.0, 1e-9);
    EXPECT_NEAR(position[1], 2.0, 1e-9);
    EXPECT_NEAR(position[2], 0.0, 1e-9);
    usdrt::GfMatrix4d world;
    ASSERT_TRUE(childXform.GetFabricHierarchyWorldMatrixAttr().Get(&world));
    EXPECT_NEAR(world[3][1], 2.0, 1e-9);

    // resetXformStack: the child ignores its parent.
    setOps(child, {{"!resetXformStack!", pxr::VtValue()},
                   {"xformOp:translate:offset", pxr::VtValue(pxr::GfVec3d(1, 0, 0))}});
    ASSERT_TRUE(childXform.SetWorldXformFromUsd());
    ASSERT_TRUE(childXform.GetWorldPositionAttr().Get(&position));
    EXPECT_EQ(position, usdrt::GfVec3d(1, 0, 0));

    // A prim without ops has its ancestors' transform; an invalid prim does nothing.
    define("/Plain");
    const usdrt::RtXformable plain(find("/Plain"));
    ASSERT_TRUE(plain.SetWorldXformFromUsd());
    ASSERT_TRUE(plain.GetWorldScaleAttr().Get(&scale));
    EXPECT_EQ(scale, usdrt::GfVec3f(1, 1, 1));
    EXPECT_FALSE(usdrt::RtXformable(usdrt::UsdPrim()).SetWorldXformFromUsd());
    EXPECT_FALSE(usdrt::RtXformable(usdrt::UsdPrim()).GetWorldScaleAttr().IsValid());
}

}  // namespace
