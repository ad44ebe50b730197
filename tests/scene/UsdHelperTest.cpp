// Prototype and pool prims as UsdHelper authors them on a bare stage.
#include <quorvel/connector/UsdHelper.h>

#include <gtest/gtest.h>

#include "LogCapture.h"

#include <limits>
#include <set>
#include <string>
#include <vector>

#include <pxr/usd/sdf/listOp.h>

namespace {
// The references authored on a prim, in order (its "references" metadata).
std::vector<pxr::SdfReference> authoredReferences(const pxr::UsdPrim& prim) {
    // GetAppliedItems applies the list op to an empty list, so explicit, prepended and appended
    // items come back as one ordered vector; a prim without "references" metadata leaves the
    // default list op and yields an empty vector.
    pxr::SdfReferenceListOp references;
    prim.GetMetadata(pxr::TfToken("references"), &references);
    return references.GetAppliedItems();
}
}  // namespace

using namespace QuorvelOmniverseConnector;

namespace {

// The path that a pool prim of number n is expected to get: for example, numbered(1) is the pool
// prefix followed by "1".
std::string numbered(int n) {
    return UsdHelper::poolPrimPrefix + std::to_string(n);
}

}  // namespace

TEST(UsdHelper, PrepareCacheMakesPrototypesOnlyForAssetFiles) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory("helper.usda");
    // Each case feeds one asset list through prepareCache: names ending in ".usd" get a numbered
    // prototype and advance the counter, and any other name becomes a reference to "/" plus that
    // name.
    struct Case {
        std::vector<std::string> assets;
        int counterAfter;                     // starting from -1
        std::vector<std::string> refTargets;  // prim paths of the references, in order
    };
    // Third case: "circle" and "cube" leave the counter alone, and "a.usd" moves it from -1 to 0.
    // That gives the targets "/circle", numbered(0) and "/cube", in input order. The empty list
    // gives no references and leaves the counter at -1.
    const std::vector<Case> cases = {
        {{"a.usd", "b.usd"}, 1, {numbered(0), numbered(1)}},
        {{"cube"}, -1, {"/cube"}},
        {{"circle", "a.usd", "cube"}, 0, {"/circle", numbered(0), "/cube"}},
        {{}, -1, {}},
    };
    for (const Case& c : cases) {
        // The counter restarts at -1 for every case, so the third case's "a.usd" lands on
        // numbered(0) again, the same path the first case authored.
        int counter = -1;
        const std::vector<SdfReference> refs =
            UsdHelper::prepareCache(stage, c.assets, false, counter);
        EXPECT_EQ(counter, c.counterAfter);
        ASSERT_EQ(refs.size(), c.refTargets.size());
        for (size_t i = 0; i < refs.size(); ++i) {
            // Every returned reference is internal, with an empty asset path, so it points at a
            // prim on this stage rather than at the asset file.
            EXPECT_TRUE(refs[i].IsInternal());
            EXPECT_EQ(refs[i].GetPrimPath().GetString(), c.refTargets[i]);
        }
    }
    // The prototype for a.usd of the first case: an inactive over referencing the asset.
    const pxr::UsdPrim prototype = stage->GetPrimAtPath(SdfPath(numbered(0)));
    // By now the third case has gone over numbered(0), so the checks below hold for the prim after
    // both passes.
    ASSERT_TRUE(prototype.IsValid());
    EXPECT_FALSE(prototype.IsActive());
    EXPECT_EQ(prototype.GetSpecifier(), SdfSpecifierOver);
    const auto refs = authoredReferences(prototype);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].GetAssetPath(), "a.usd");
    // An empty prim path in an external reference selects the asset's default prim.
    EXPECT_TRUE(refs[0].GetPrimPath().IsEmpty());
}

TEST(UsdHelper, AllocatePrimPicksOneReferenceAndAddsVisibility) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory("helper.usda");
    std::vector<SdfReference> refs = {SdfReference("", SdfPath("/A")),
                                      SdfReference("", SdfPath("/B"))};
    std::set<std::string> chosen;
    // Each of the 40 prims must carry exactly one of the two references, and over all of them both
    // must have been chosen.
    for (int i = 0; i < 40; ++i) {
        std::string path = "/World/QV_Session/prim" + std::to_string(i);
        const pxr::UsdPrim prim = UsdHelper::allocatePrim(stage, path, refs, true);
        ASSERT_TRUE(prim.IsValid());
        EXPECT_FALSE(prim.IsActive());
        EXPECT_EQ(prim.GetSpecifier(), SdfSpecifierOver);
        const auto authored = authoredReferences(prim);
        ASSERT_EQ(authored.size(), 1u);
        chosen.insert(authored[0].GetPrimPath().GetString());
        // The visibility attribute is expected as a custom token attribute with no value authored,
        // so the prim's visibility is not changed.
        const UsdAttribute visibility = prim.GetAttribute(TfToken("visibility"));
        ASSERT_TRUE(visibility.IsValid());
        EXPECT_EQ(visibility.GetTypeName(), SdfValueTypeNames->Token);
        EXPECT_TRUE(visibility.IsCustom());
        EXPECT_FALSE(visibility.HasAuthoredValue());
    }
    EXPECT_EQ(chosen, (std::set<std::string>{"/A", "/B"}));  // both get picked over 40 draws

    // An existing prim is reused, its references replaced by exactly one.
    std::string path = "/World/QV_Session/prim0";
    std::vector<SdfReference> one = {SdfReference("", SdfPath("/C"))};
    // Allocating on a path that already holds a prim must leave exactly one reference, the new
    // one, and not add it to the earlier one.
    UsdHelper::allocatePrim(stage, path, one, false);
    const auto replaced = authoredReferences(stage->GetPrimAtPath(SdfPath(path)));
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].GetPrimPath().GetString(), "/C");
}

TEST(UsdHelper, AllocatePrimWithoutReferencesOrStageDoesNotFault) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory("helper.usda");
    std::vector<SdfReference> none;
    std::string path = "/World/QV_Session/prim0";
    // With an empty reference list the prim is still created, inactive and with nothing
    // referenced.
    const pxr::UsdPrim prim = UsdHelper::allocatePrim(stage, path, none, false);
    ASSERT_TRUE(prim.IsValid());
    EXPECT_TRUE(authoredReferences(prim).empty());
    EXPECT_FALSE(prim.IsActive());

    // Only standard output is captured here, and the null stage must produce exactly one line
    // containing "ERROR".
    qvtest::LogCapture capture(qvtest::LogCapture::kStandardOutput);
    EXPECT_FALSE(UsdHelper::allocatePrim(nullptr, path, none, false).IsValid());
    capture.stop();
    EXPECT_NE(capture.text().find("[ERROR]"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.countLines("ERROR", ""), 1u) << capture.text();
}

// Commands stay on the stage until they have reached the simulator; the speed is reset only while
// it still holds what was sent, so a value set meanwhile is a new command.
TEST(UsdHelper, WorldCommandsArePeekedAndResetOnlyWhenUnchanged) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory("commands.usda");
    pxr::UsdPrim world = stage->DefinePrim(SdfPath("/World"), TfToken("Xform"));
    UsdAttribute state = world.CreateAttribute(TfToken("qv:state"), SdfValueTypeNames->Int);
    UsdAttribute speed = world.CreateAttribute(TfToken("qv:speed"), SdfValueTypeNames->Float);
    state.Set(1);
    speed.Set(2.5f);
    EXPECT_EQ(UsdHelper::peekWorldPrimAttrValueInt(stage, "qv:state"), 1);
    EXPECT_EQ(UsdHelper::peekWorldPrimAttrValueFloat(stage, "qv:speed"), 2.5f);
    EXPECT_EQ(UsdHelper::peekWorldPrimAttrValueInt(stage, "qv:state"), 1);  // still there

    // The reset value differs from what the stage holds, so the test reads it as a newer command
    // and the 2.5 stays.
    UsdHelper::resetWorldPrimAttrValueFloat(stage, "qv:speed", 1.0f);  // another value is set
    EXPECT_EQ(UsdHelper::peekWorldPrimAttrValueFloat(stage, "qv:speed"), 2.5f);
    UsdHelper::resetWorldPrimAttrValueFloat(stage, "qv:speed", 2.5f);
    EXPECT_EQ(UsdHelper::peekWorldPrimAttrValueFloat(stage, "qv:speed"), 0.0f);
    // NaN never compares equal to itself with ==, yet the test expects a NaN reset to clear a NaN
    // speed, so the helper must treat NaN as unchanged.
    speed.Set(std::numeric_limits<float>::quiet_NaN());
    UsdHelper::resetWorldPrimAttrValueFloat(stage, "qv:speed",
                                            std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(UsdHelper::peekWorldPrimAttrValueFloat(stage, "qv:speed"), 0.0f);
    // The int reset takes no expected value and sets the command back to 0 unconditionally.
    UsdHelper::resetWorldPrimAttrValueInt(stage, "qv:state");
    EXPECT_EQ(UsdHelper::peekWorldPrimAttrValueInt(stage, "qv:state"), 0);
    // Missing attributes read as 0 and resetting them does nothing.
    EXPECT_EQ(UsdHelper::peekWorldPrimAttrValueInt(stage, "qv:other"), 0);
    // Only the absence of a fault is checked here; nothing reads the attribute afterwards.
    UsdHelper::resetWorldPrimAttrValueInt(stage, "qv:other");
}

TEST(UsdHelper, PresenceTellsHiddenPrimsFromMissingOnes) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory("helper.usda");
    stage->DefinePrim(SdfPath("/World/Off/Deep/Leaf"));
    stage->DefinePrim(SdfPath("/World/On/Leaf"));
    // Deactivating "/World/Off" hides its whole subtree from the composed stage, while the prim
    // itself stays reachable.
    stage->GetPrimAtPath(SdfPath("/World/Off")).SetActive(false);
    using P = UsdHelper::Presence;
    struct Case {
        std::string path;
        P presence;
    };
    // OnStage covers every reachable prim, the inactive one included. Hidden covers any path below
    // an inactive ancestor, even one never defined, because nothing beneath can be inspected. Gone
    // covers missing prims, unparsable or empty paths and a null stage.
    const std::vector<Case> cases = {
        {"/World/On/Leaf", P::OnStage},
        {"/World/Off", P::OnStage},  // inactive, yet there
        {"/World/Off/Deep", P::Hidden},
        {"/World/Off/Deep/Leaf", P::Hidden},
        {"/World/Off/Never", P::Hidden},  // below an inactive prim nothing can be told
        {"/World/On/Missing", P::Gone},
        {"/World/Missing/Leaf", P::Gone},
        {"/Elsewhere", P::Gone},
        {"/World/bad name", P::Gone},
        {"", P::Gone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UsdHelper::presence(stage, c.path), c.presence) << c.path;
    }
    EXPECT_EQ(UsdHelper::presence(nullptr, "/World"), P::Gone);
}

TEST(UsdHelper, AllocatePrimAuthorsNothingWhereNoPrimCanBeUsed) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory("helper.usda");
    stage->DefinePrim(SdfPath("/World/Off"));
    stage->GetPrimAtPath(SdfPath("/World/Off")).SetActive(false);
    std::vector<SdfReference> refs = {SdfReference("", SdfPath("/A"))};
    // Each path is one where no prim can be authored: below an inactive prim, with an invalid
    // name, relative, or empty.
    for (std::string path : {"/World/Off/prim1", "/World/bad name", "relative", ""}) {
        qvtest::LogCapture capture(qvtest::LogCapture::kStandardOutput |
                                   qvtest::LogCapture::kStandardError);
        EXPECT_FALSE(UsdHelper::allocatePrim(stage, path, refs, false).IsValid()) << path;
        capture.stop();
        // Both streams are captured and must stay empty, because reporting the failure is left to
        // the caller.
        EXPECT_EQ(capture.text(), "") << "callers report " << path;
    }
    // Nothing was left behind that would show once "/World/Off" is active again.
    stage->GetPrimAtPath(SdfPath("/World/Off")).SetActive(true);
    // Reactivating the parent would expose any over that was authored under it, so an empty child
    // list shows that nothing was written.
    EXPECT_TRUE(stage->GetPrimAtPath(SdfPath("/World/Off")).GetAllChildren().empty());
}
