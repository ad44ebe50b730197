// The embedded USD stage's behaviour that the connector relies on.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include <pxr/usd/sdf/changeBlock.h>
#include <pxr/usd/sdf/layerOpinions.h>
#include <pxr/usd/sdf/listOp.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/primRange.h>
#include <pxr/usd/usd/references.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usd/variantSets.h>
#include <pxr/usd/usdGeom/xform.h>

#include "LogCapture.h"

namespace {
// The references authored on a prim, in order (its "references" metadata).
std::vector<pxr::SdfReference> authoredReferences(const pxr::UsdPrim& prim) {
    // GetMetadata fills the list op only when references are authored; otherwise it stays empty
    // and GetAppliedItems yields an empty vector, so a prim without references reads as zero
    // items.
    pxr::SdfReferenceListOp references;
    prim.GetMetadata(pxr::TfToken("references"), &references);
    return references.GetAppliedItems();
}

// Prims on the stage, inactive ones included.
size_t primCount(const pxr::UsdStageRefPtr& stage) {
    // Counts what TraverseAll yields, the pseudo-root excluded, so an empty stage gives 0;
    // inactive prims are counted, but the inactive-prim test shows their descendants are not.
    size_t count = 0;
    for (const pxr::UsdPrim& prim : stage->TraverseAll()) {
        (void)prim;
        ++count;
    }
    return count;
}
}  // namespace

PXR_NAMESPACE_USING_DIRECTIVE

namespace {

// Each test starts with its own in-memory stage whose root layer is named test.usda, a name that
// reappears in the doc line of the composed export.
class UsdStageTest : public ::testing::Test {
  protected:
    UsdStageRefPtr stage = UsdStage::CreateInMemory("test.usda");

    // Returns an invalid prim both when nothing is authored at the path and when the path lies
    // under an inactive prim; the tests use validity as their presence check.
    UsdPrim at(const char* path) { return stage->GetPrimAtPath(SdfPath(path)); }
};

// Each case is parsed with standard error captured, because an invalid string produces a warning
// that must name the bad text; capture stops before the checks read it.
TEST(SdfPathTest, ParsesAndNavigatesPrimPaths) {
    struct Case {
        const char* text;
        bool valid;
        const char* parent;
        const char* name;
    };
    // The root path '/' has an empty parent and name, and a single relative element such as cube
    // is valid yet has an empty parent string.
    const Case cases[] = {
        {"/World", true, "/", "World"},
        {"/World/QV_Session/prim12", true, "/World/QV_Session", "prim12"},
        {"/", true, "", ""},
        {"cube", true, "", "cube"},
        {"/World/12", false, "", ""},  // an element may not start with a digit
        {"/World/", false, "", ""},
        {"//World", false, "", ""},
        {"/Wor ld", false, "", ""},
        {"/World.attr", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        qvtest::LogCapture capture(qvtest::LogCapture::kStandardError);
        const SdfPath path(c.text);
        capture.stop();
        const std::string warning = capture.errors();
        // Validity is judged two ways, by the parsed path being non-empty and by
        // IsValidPathString, and both must agree with the table.
        EXPECT_EQ(!path.IsEmpty(), c.valid) << c.text;
        EXPECT_EQ(SdfPath::IsValidPathString(c.text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(path.GetString(), c.text);
            EXPECT_EQ(path.GetParentPath().GetString(), c.parent) << c.text;
            EXPECT_EQ(path.GetName(), c.name) << c.text;
        } else if (*c.text) {
            EXPECT_NE(warning.find(c.text), std::string::npos) << "warning names the bad text";
        }
    }
    // HasPrefix compares whole path elements, so /AB does not count as under /A even though its
    // text starts with it.
    EXPECT_TRUE(SdfPath("/A/B").HasPrefix(SdfPath("/A")));
    EXPECT_FALSE(SdfPath("/AB").HasPrefix(SdfPath("/A")));
    EXPECT_EQ(SdfPath("/A").AppendChild(TfToken("B")).GetString(), "/A/B");
}

// Equal texts give equal tokens whether built from a C string or a std::string, and the empty text
// equals a default-constructed token.
TEST(TfTokenTest, InternsTexts) {
    EXPECT_EQ(TfToken("qv:state"), TfToken(std::string("qv:state")));
    EXPECT_NE(TfToken("a"), TfToken("b"));
    EXPECT_TRUE(TfToken("").IsEmpty());
    EXPECT_EQ(TfToken(""), TfToken());
    EXPECT_EQ(TfToken("x").GetString(), "x");
    // A token is asserted to be exactly one pointer wide.
    EXPECT_EQ(sizeof(TfToken), sizeof(void*));
}

// Def and over, with and without ancestors; what each prim ends up as.
TEST_F(UsdStageTest, DefineAndOverrideAuthorTheirAncestors) {
    // A Step is one call on a fresh stage, DefinePrim when define is set and OverridePrim
    // otherwise; an Expect is the specifier and type a path must end with.
    struct Step {
        bool define;
        const char* path;
        const char* type;
    };
    struct Expect {
        const char* path;
        SdfSpecifier specifier;
        const char* type;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Expect> expect;
    };
    // In the third case the over at /A/B comes first; defining /A/B/C then turns /A and /A/B into
    // def while their type names stay empty, giving three prims.
    const std::vector<Case> cases = {
        {"define on an empty stage",
         {{true, "/A/B", "Xform"}},
         {{"/A", SdfSpecifierDef, ""}, {"/A/B", SdfSpecifierDef, "Xform"}}},
        {"override on an empty stage",
         {{false, "/A/B", ""}},
         {{"/A", SdfSpecifierOver, ""}, {"/A/B", SdfSpecifierOver, ""}}},
        {"define under overs turns every ancestor into def",
         {{false, "/A/B", ""}, {true, "/A/B/C", "Mesh"}},
         {{"/A", SdfSpecifierDef, ""},
          {"/A/B", SdfSpecifierDef, ""},
          {"/A/B/C", SdfSpecifierDef, "Mesh"}}},
        {"override keeps an existing def unchanged",
         {{true, "/A", "Xform"}, {false, "/A", ""}, {false, "/A/B", ""}},
         {{"/A", SdfSpecifierDef, "Xform"}, {"/A/B", SdfSpecifierOver, ""}}},
        {"define of an over keeps its path and becomes def",
         {{false, "/A", ""}, {true, "/A", ""}},
         {{"/A", SdfSpecifierDef, ""}}},
    };
    for (const Case& c : cases) {
        // The stage is replaced for every case, so prims from one case never count towards the
        // next.
        stage = UsdStage::CreateInMemory();
        for (const Step& step : c.steps) {
            const UsdPrim prim = step.define
                                     ? stage->DefinePrim(SdfPath(step.path), TfToken(step.type))
                                     : stage->OverridePrim(SdfPath(step.path));
            ASSERT_TRUE(prim.IsValid()) << c.name << ": " << step.path;
        }
        for (const Expect& e : c.expect) {
            const UsdPrim prim = at(e.path);
            ASSERT_TRUE(prim.IsValid()) << c.name << ": " << e.path;
            EXPECT_EQ(prim.GetSpecifier(), e.specifier) << c.name << ": " << e.path;
            EXPECT_EQ(prim.GetTypeName().GetString(), e.type) << c.name << ": " << e.path;
        }
        // The total must equal the number of expectations, so no prim beyond the listed ancestors
        // and targets may exist.
        EXPECT_EQ(primCount(stage), c.expect.size()) << c.name;
    }
}

// A relative path, the empty path and the pseudo-root all give an invalid prim; standard error is
// captured around these calls to keep their messages out of the output.
TEST_F(UsdStageTest, RefusesPathsThatAreNotAbsolutePrimPaths) {
    {
        qvtest::LogCapture quiet(qvtest::LogCapture::kStandardError);
        EXPECT_FALSE(stage->DefinePrim(SdfPath("cube")).IsValid());
        EXPECT_FALSE(stage->OverridePrim(SdfPath()).IsValid());
        EXPECT_FALSE(stage->DefinePrim(SdfPath("/")).IsValid());
    }
    // RemovePrim returns false both for the pseudo-root and for a path holding no prim, and
    // neither call leaves a prim behind.
    EXPECT_FALSE(stage->RemovePrim(SdfPath("/")));
    EXPECT_FALSE(stage->RemovePrim(SdfPath("/Missing")));
    EXPECT_EQ(primCount(stage), 0u);
}

// Removing /World/QV_Session must take prim0 and Body with it while leaving the sibling whose name
// merely starts the same.
TEST_F(UsdStageTest, RemovePrimRemovesDescendantsAndInvalidatesHandles) {
    stage->DefinePrim(SdfPath("/World/QV_Session/prim0/Body"));
    stage->DefinePrim(SdfPath("/World/QV_SessionOther"));
    const UsdPrim body = at("/World/QV_Session/prim0/Body");
    body.CreateAttribute(TfToken("size"), SdfValueTypeNames->Double).Set(2.0);

    EXPECT_TRUE(stage->RemovePrim(SdfPath("/World/QV_Session")));

    for (const char* gone :
         {"/World/QV_Session", "/World/QV_Session/prim0", "/World/QV_Session/prim0/Body"}) {
        EXPECT_FALSE(at(gone).IsValid()) << gone;
    }
    EXPECT_TRUE(at("/World/QV_SessionOther").IsValid()) << "a name prefix is not a descendant";
    // The handle taken before removal is now invalid, and so is everything reached through it, its
    // parent and its attribute alike.
    EXPECT_FALSE(body.IsValid());
    EXPECT_FALSE(body.GetParent().IsValid());
    EXPECT_FALSE(body.GetAttribute(TfToken("size")).IsValid());
    // Only QV_SessionOther remains under /World, so exactly one child is counted.
    size_t children = 0;
    for (const UsdPrim& child : at("/World").GetChildren()) {
        (void)child;
        ++children;
    }
    EXPECT_EQ(children, 1u);

    // Defined again, the prim starts empty.
    const UsdPrim again = stage->DefinePrim(SdfPath("/World/QV_Session/prim0/Body"));
    // A prim defined again at the removed path starts without the old size attribute, while the
    // earlier handle stays invalid.
    EXPECT_FALSE(again.HasAttribute(TfToken("size")));
    EXPECT_FALSE(body.IsValid()) << "an old handle does not come back to life";
}

// Many prims added and removed in turns: every lookup still finds exactly the live ones.
TEST_F(UsdStageTest, LookupStaysExactThroughGrowthAndRemoval) {
    // Each round overrides all 3000 paths, which re-authors the survivors of the previous round,
    // then removes every other one: even indices in rounds 0 and 2, odd ones in round 1.
    constexpr int kPrims = 3000;
    auto path = [](int i) { return SdfPath("/World/QV_Session/prim" + std::to_string(i)); };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kPrims; ++i) {
            stage->OverridePrim(path(i));
        }
        for (int i = round % 2; i < kPrims; i += 2) {
            ASSERT_TRUE(stage->RemovePrim(path(i)));
        }
        for (int i = 0; i < kPrims; ++i) {
            // A prim is live when its parity differs from the round's: in round 1 index 4 is live
            // and index 5 was removed.
            const bool live = (i % 2) != (round % 2);
            ASSERT_EQ(stage->GetPrimAtPath(path(i)).IsValid(), live) << round << " " << i;
            if (live) {
                // The found prim must carry the asked path, so a lookup can never hand back a
                // neighbour.
                ASSERT_EQ(stage->GetPrimAtPath(path(i)).GetPath(), path(i));
            }
        }
    }
    // After round 2 the 1500 odd prims remain, plus /World and /World/QV_Session, so 2 + 3000 / 2
    // = 1502.
    EXPECT_EQ(primCount(stage), 2u + kPrims / 2);
    // Removing /World takes every remaining prim in one call, leaving the count at zero.
    EXPECT_TRUE(stage->RemovePrim(SdfPath("/World")));
    EXPECT_EQ(primCount(stage), 0u);
    EXPECT_FALSE(stage->GetPrimAtPath(path(1)).IsValid());
}

// Deactivating /World/Pool keeps Pool itself findable but makes every prim beneath it unreachable,
// through fresh lookups and old handles alike.
TEST_F(UsdStageTest, InactivePrimHidesItsDescendants) {
    stage->DefinePrim(SdfPath("/World/Pool/prim1/Wheel"));
    const UsdPrim pool = at("/World/Pool");
    const UsdPrim wheel = at("/World/Pool/prim1/Wheel");
    ASSERT_TRUE(wheel.IsValid()) << "found reachable before the change";
    ASSERT_TRUE(pool.SetActive(false));

    EXPECT_TRUE(at("/World/Pool").IsValid()) << "the inactive prim itself is found";
    EXPECT_FALSE(at("/World/Pool").IsActive());
    EXPECT_FALSE(at("/World/Pool/prim1").IsValid());
    EXPECT_FALSE(at("/World/Pool/prim1/Wheel").IsValid());
    // The wheel handle was valid before the change and is invalid now, so a handle's validity
    // follows the stage's current state rather than being fixed when it was looked up.
    EXPECT_FALSE(wheel.IsValid());
    EXPECT_TRUE(pool.GetChildren().empty());

    std::vector<std::string> traversed, all;
    // Traverse skips inactive prims, so only /World is listed; TraverseAll adds Pool but still
    // none of its descendants.
    for (const UsdPrim& prim : stage->Traverse()) {
        traversed.push_back(prim.GetPath().GetString());
    }
    for (const UsdPrim& prim : stage->TraverseAll()) {
        all.push_back(prim.GetPath().GetString());
    }
    EXPECT_EQ(traversed, std::vector<std::string>({"/World"}));
    EXPECT_EQ(all, std::vector<std::string>({"/World", "/World/Pool"}));

    // Unlike removal, reactivation restores the descendants, and the wheel handle taken earlier
    // becomes valid again.
    ASSERT_TRUE(pool.SetActive(true));
    EXPECT_TRUE(at("/World/Pool/prim1/Wheel").IsValid());
    EXPECT_TRUE(wheel.IsValid());

    // Deactivating a farther ancestor hides the wheel too; ClearActive removes that opinion, which
    // makes /World active again.
    ASSERT_TRUE(at("/World").SetActive(false));
    EXPECT_FALSE(wheel.IsValid());
    ASSERT_TRUE(at("/World").ClearActive());
    EXPECT_TRUE(wheel.IsValid());
}

// Set must match the declared type exactly: no int to int64 or double conversions, no float and
// double mixing, no string to token or asset, no vec3d to color3f, no scalar to array.
TEST_F(UsdStageTest, TypedSetRefusesAnotherType) {
    const UsdPrim prim = stage->DefinePrim(SdfPath("/World"));
    struct Case {
        const char* name;
        SdfValueTypeName type;
        VtValue value;
        bool accepted;
    };
    const Case cases[] = {
        {"i", SdfValueTypeNames->Int, VtValue(3), true},
        {"i_from_double", SdfValueTypeNames->Int, VtValue(3.0), false},
        {"i_from_int64", SdfValueTypeNames->Int, VtValue(int64_t(3)), false},
        {"f", SdfValueTypeNames->Float, VtValue(2.5f), true},
        {"f_from_double", SdfValueTypeNames->Float, VtValue(2.5), false},
        {"d_from_float", SdfValueTypeNames->Double, VtValue(2.5f), false},
        {"tok", SdfValueTypeNames->Token, VtValue(TfToken("x")), true},
        {"tok_from_string", SdfValueTypeNames->Token, VtValue(std::string("x")), false},
        {"str", SdfValueTypeNames->String, VtValue("text"), true},
        {"asset", SdfValueTypeNames->Asset, VtValue(SdfAssetPath("a.usd")), true},
        {"asset_from_string", SdfValueTypeNames->Asset, VtValue(std::string("a.usd")), false},
        {"c", SdfValueTypeNames->Color3f, VtValue(GfVec3f(1, 0, 0)), true},
        {"c_from_vec3d", SdfValueTypeNames->Color3f, VtValue(GfVec3d(1, 0, 0)), false},
        {"m", SdfValueTypeNames->Matrix4d, VtValue(GfMatrix4d(1.0)), true},
        {"m_from_m3", SdfValueTypeNames->Matrix4d, VtValue(GfMatrix3d(1.0)), false},
        {"q", SdfValueTypeNames->Quath, VtValue(GfQuath(GfHalf(1.0f))), true},
        {"arr", SdfValueTypeNames->FloatArray, VtValue(VtArray<float>{1, 2}), true},
        {"arr_from_scalar", SdfValueTypeNames->FloatArray, VtValue(1.0f), false},
    };
    for (const Case& c : cases) {
        const UsdAttribute attribute = prim.CreateAttribute(TfToken(c.name), c.type);
        ASSERT_TRUE(attribute.IsValid()) << c.name;
        // Standard error is captured only around Set, so the text searched below holds just that
        // call's messages.
        qvtest::LogCapture capture(qvtest::LogCapture::kStandardError);
        const bool accepted = attribute.Set(c.value);
        capture.stop();
        const std::string error = capture.errors();
        EXPECT_EQ(accepted, c.accepted) << c.name;
        // A refused Set authors nothing, so HasAuthoredValue follows the accepted flag case by
        // case.
        EXPECT_EQ(attribute.HasAuthoredValue(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_NE(error.find("Type mismatch"), std::string::npos) << c.name << ": " << error;
            EXPECT_NE(error.find(c.name), std::string::npos) << "names the attribute";
        }
    }
}

// Get fails while nothing is authored; after Set(1) the value reads back both as a VtValue and as
// a typed int.
TEST_F(UsdStageTest, ReadsAndResetsTypedValues) {
    const UsdPrim world = stage->DefinePrim(SdfPath("/World"));
    const UsdAttribute state = world.CreateAttribute(TfToken("qv:state"), SdfValueTypeNames->Int);
    VtValue value;
    EXPECT_FALSE(state.Get(&value)) << "no authored value yet";
    ASSERT_TRUE(state.Set(1));
    ASSERT_TRUE(state.Get(&value));
    EXPECT_EQ(value.Get<int>(), 1);
    int typed = 0;
    EXPECT_TRUE(state.Get(&typed));
    EXPECT_EQ(typed, 1);

    {
        qvtest::LogCapture quiet(qvtest::LogCapture::kStandardError);
        float wrong = 5.0f;
        // A typed Get of the wrong type fails and leaves the destination untouched, so wrong still
        // holds 5.
        EXPECT_FALSE(state.Get(&wrong));
        EXPECT_EQ(wrong, 5.0f);
        // value still holds the int 1, so asking it for a float gives the default float, 0.
        EXPECT_EQ(value.Get<float>(), 0.0f) << "a mismatched VtValue read yields T()";
        // Writing at a time code is refused; only the default-time value is stored.
        EXPECT_FALSE(state.Set(1, UsdTimeCode(3.0))) << "only default values are kept";
    }

    // A missing attribute, or any attribute asked of an invalid prim, comes back as an invalid
    // handle rather than an error.
    EXPECT_FALSE(world.GetAttribute(TfToken("qv:speed")).IsValid());
    EXPECT_FALSE(stage->GetPrimAtPath(SdfPath("/Nope")).GetAttribute(TfToken("x")).IsValid());
}

// As in the real library: creating an attribute that exists returns it, with its first type.
TEST_F(UsdStageTest, CreateAttributeKeepsTheFirstType) {
    // The first creation passes custom true and varying variability; a second call with default
    // arguments still returns a valid attribute.
    const UsdPrim prim = stage->DefinePrim(SdfPath("/P"));
    const UsdAttribute visibility = prim.CreateAttribute(
        TfToken("visibility"), SdfValueTypeNames->Token, true, SdfVariabilityVarying);
    ASSERT_TRUE(visibility.IsValid());
    EXPECT_TRUE(prim.CreateAttribute(TfToken("visibility"), SdfValueTypeNames->Token).IsValid());
    {
        qvtest::LogCapture quiet(qvtest::LogCapture::kStandardError);
        // Asking again for visibility with type Int returns the existing Token attribute, so a
        // later int Set is refused by the type check.
        const UsdAttribute again =
            prim.CreateAttribute(TfToken("visibility"), SdfValueTypeNames->Int);
        ASSERT_TRUE(again.IsValid());
        EXPECT_EQ(again.GetTypeName(), SdfValueTypeNames->Token);
        EXPECT_FALSE(again.Set(3)) << "a value of the other type is refused";
        // A name containing a space and an empty type name both fail, and neither adds an
        // attribute, which is why the prim ends with just visibility.
        EXPECT_FALSE(prim.CreateAttribute(TfToken("bad name"), SdfValueTypeNames->Int).IsValid());
        EXPECT_FALSE(prim.CreateAttribute(TfToken("ok"), SdfValueTypeName()).IsValid());
    }
    EXPECT_EQ(prim.GetAttribute(TfToken("visibility")).GetTypeName(), SdfValueTypeNames->Token);
    EXPECT_EQ(prim.GetAttributes().size(), 1u);
}

TEST_F(UsdStageTest, ReferencesAndVariantSelectionsAreRecorded) {
    // SetReferences replaces the whole list: after the second call the external a.usd reference is
    // gone, leaving one internal reference with an empty asset path.
    const UsdPrim prim = stage->OverridePrim(SdfPath("/World/QV_Session/prim3"));
    ASSERT_TRUE(prim.GetReferences().SetReferences({SdfReference("a.usd")}));
    ASSERT_TRUE(
        prim.GetReferences().SetReferences({SdfReference("", SdfPath("/World/QV_Session/prim0"))}));
    const auto refs = authoredReferences(prim);
    ASSERT_EQ(refs.size(), 1u) << "SetReferences replaces the list";
    EXPECT_TRUE(refs[0].IsInternal());
    EXPECT_EQ(refs[0].GetPrimPath().GetString(), "/World/QV_Session/prim0");

    // Variant names come back in the order they were added, red before blue.
    UsdVariantSet colors = prim.GetVariantSets().AddVariantSet("color");
    colors.AddVariant("red");
    colors.AddVariant("blue");
    EXPECT_EQ(colors.GetVariantNames(), std::vector<std::string>({"red", "blue"}));
    EXPECT_TRUE(prim.GetVariantSet("color").SetVariantSelection("blue"));
    EXPECT_EQ(prim.GetVariantSet("color").GetVariantSelection(), "blue");
    // A set the prim does not have still gets its selection authored; composition applies none.
    EXPECT_TRUE(prim.GetVariantSet("size").SetVariantSelection("large"));
    // No size set exists, so the set-level query reports no selection even though the raw
    // variantSelection metadata holds it.
    EXPECT_EQ(prim.GetVariantSets().GetVariantSelection("size"), "");
    SdfVariantSelectionMap selections;
    ASSERT_TRUE(prim.GetMetadata(TfToken("variantSelection"), &selections));
    EXPECT_EQ(selections, (SdfVariantSelectionMap{{"color", "blue"}, {"size", "large"}}));
    EXPECT_FALSE(prim.GetVariantSets().HasVariantSet("size"));
    // An empty name clears the selection instead of authoring an empty one.
    EXPECT_TRUE(prim.GetVariantSet("size").SetVariantSelection(""));
    ASSERT_TRUE(prim.GetMetadata(TfToken("variantSelection"), &selections));
    EXPECT_EQ(selections.count("size"), 0u);
    // A relative prim path in a reference is refused, and nothing is authored.
    EXPECT_FALSE(prim.GetReferences().SetReferences({SdfReference("", SdfPath("cube"))}));
    // The one internal reference is still all that is authored, so the refused call left the list
    // unchanged.
    EXPECT_EQ(authoredReferences(prim).size(), 1u);
    // On an invalid prim GetVariantSet returns an invalid set instead of failing.
    EXPECT_FALSE(stage->GetPrimAtPath(SdfPath("/None")).GetVariantSet("x").IsValid());
}

// Prim specs written straight into the edit target layer through the Sdf API must appear as stage
// prims with the same specifier, references, activity and attributes.
TEST_F(UsdStageTest, PrimSpecsAuthoredInTheEditTargetLayerAreThePrimsOfTheStage) {
    const SdfLayerHandle layer = stage->GetEditTarget().GetLayer();
    ASSERT_EQ(layer, stage->GetRootLayer());
    // The edit target here is the root layer itself, so the mapped spec path is expected to be the
    // scene path unchanged.
    const SdfPath path = stage->GetEditTarget().MapToSpecPath(SdfPath("/World/QV_Session/prim7"));
    EXPECT_FALSE(layer->GetPrimAtPath(path));
    {
        // The change block groups the spec creation, its reference, attribute and active edits,
        // and the stage is only read after the block closes.
        SdfChangeBlock block;
        const SdfPrimSpecHandle spec = SdfCreatePrimInLayer(layer, path);
        ASSERT_TRUE(spec);
        // Assigning the explicit item list authors the reference in explicit form, which
        // authoredReferences reads back as a single item.
        spec->GetReferenceList().GetExplicitItems() = {SdfReference("", SdfPath("/cube"))};
        EXPECT_TRUE(SdfAttributeSpec::New(spec, "visibility", SdfValueTypeNames->Token,
                                          SdfVariabilityVarying, true));
        spec->SetActive(false);
    }
    EXPECT_TRUE(layer->GetPrimAtPath(path));
    // SdfCreatePrimInLayer filled in the missing ancestors as over specs, so /World is an over
    // rather than a def.
    EXPECT_EQ(at("/World").GetSpecifier(), SdfSpecifierOver) << "missing ancestors are over";
    const UsdPrim prim = at("/World/QV_Session/prim7");
    ASSERT_TRUE(prim.IsValid());
    EXPECT_EQ(prim.GetSpecifier(), SdfSpecifierOver);
    EXPECT_FALSE(prim.IsActive());
    ASSERT_EQ(authoredReferences(prim).size(), 1u);
    EXPECT_EQ(authoredReferences(prim)[0].GetPrimPath().GetString(), "/cube");
    const UsdAttribute visibility = prim.GetAttribute(TfToken("visibility"));
    ASSERT_TRUE(visibility.IsValid());
    // The spec was created with custom true, so the attribute reads as custom on the stage.
    EXPECT_TRUE(visibility.IsCustom());
    EXPECT_EQ(visibility.GetTypeName(), SdfValueTypeNames->Token);
    EXPECT_EQ(prim.GetAuthoredAttributes().size(), 1u);

    // As the real library does, a second attribute of a name is a coding error, and a relative
    // prim path in a reference is refused.
    const SdfPrimSpecHandle spec = layer->GetPrimAtPath(path);
    // Errors stay captured to the end of the test; at least one Coding Error must appear, while
    // the stored reference stays /cube.
    qvtest::LogCapture errors(qvtest::LogCapture::kStandardError);
    EXPECT_FALSE(SdfAttributeSpec::New(spec, "visibility", SdfValueTypeNames->Token));
    spec->GetReferenceList().GetExplicitItems() = {SdfReference("", SdfPath("cube"))};
    EXPECT_NE(errors.errors().find("Coding Error"), std::string::npos);
    EXPECT_EQ(authoredReferences(prim)[0].GetPrimPath().GetString(), "/cube");
    // A relative path cannot name a prim spec, so SdfCreatePrimInLayer returns a null handle.
    EXPECT_FALSE(SdfCreatePrimInLayer(layer, SdfPath("relative")));
}

TEST_F(UsdStageTest, XformDefineMakesTheWorldToo) {
    // Defining /World/QV_Session as an Xform also leaves its missing ancestor /World defined.
    const UsdGeomXform root = UsdGeomXform::Define(stage, SdfPath("/World/QV_Session"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root.GetPrim().GetTypeName(), TfToken("Xform"));
    EXPECT_TRUE(at("/World").IsDefined());
    // With a null stage, Define returns a schema object that tests false rather than failing.
    EXPECT_FALSE(UsdGeomXform::Define(UsdStageRefPtr(), SdfPath("/X")));
}

TEST_F(UsdStageTest, HandlesOutliveTheirStage) {
    // Once the fixture's stage pointer is released, the prim handle answers as invalid, with no
    // parent and no children.
    UsdPrim prim = stage->DefinePrim(SdfPath("/World/A"));
    stage = nullptr;
    EXPECT_FALSE(prim.IsValid());
    EXPECT_FALSE(prim.GetParent().IsValid());
    EXPECT_TRUE(prim.GetChildren().empty());
}

// Exported text of a small stage, compared whole: structure, quoting and value spelling.
TEST_F(UsdStageTest, ExportsReadableUsda) {
    // The expected text pins the order of attributes and metadata, the custom keyword on
    // attributes made without a schema, triple quoting for a string with a newline and doubling of
    // its backslash.
    const UsdPrim world = UsdGeomXform::Define(stage, SdfPath("/World")).GetPrim();
    world.CreateAttribute(TfToken("qv:state"), SdfValueTypeNames->Int).Set(0);
    world.CreateAttribute(TfToken("qv:speed"), SdfValueTypeNames->Float).Set(2.5f);
    world.CreateAttribute(TfToken("label"), SdfValueTypeNames->String)
        .Set(std::string("say \"hi\"\n\\ok"));
    // These two are created with custom false, so they export without the custom keyword;
    // xformOpOrder is also uniform.
    world
        .CreateAttribute(TfToken("xformOpOrder"), SdfValueTypeNames->TokenArray, false,
                         SdfVariabilityUniform)
        .Set(VtArray<TfToken>{TfToken("xformOp:translate")});
    world.CreateAttribute(TfToken("xformOp:translate"), SdfValueTypeNames->Double3, false)
        .Set(GfVec3d(1, 2.5, -3));
    UsdGeomXform::Define(stage, SdfPath("/World/QV_Session"));
    const UsdPrim proto = stage->OverridePrim(SdfPath("/World/QV_Session/prim0"));
    proto.GetReferences().SetReferences({SdfReference("./assets/truck.usd")});
    proto.SetActive(false);
    const UsdPrim pooled = stage->OverridePrim(SdfPath("/World/QV_Session/prim1"));
    pooled.GetReferences().SetReferences({SdfReference("", SdfPath("/World/QV_Session/prim0"))});
    // visibility is declared but never given a value, so it exports as a bare declaration.
    pooled.CreateAttribute(TfToken("visibility"), SdfValueTypeNames->Token, true);
    // The matrix is given row by row, and the translation 10, 20, 30 sits in the last row, exactly
    // as it is written out.
    pooled.CreateAttribute(TfToken("omni:fabric:worldMatrix"), SdfValueTypeNames->Matrix4d)
        .Set(GfMatrix4d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1));
    pooled.CreateAttribute(TfToken("tint"), SdfValueTypeNames->Color3f)
        .Set(GfVec3f(0.5f, 0.25f, 1));
    pooled.CreateAttribute(TfToken("turn"), SdfValueTypeNames->Quatf).Set(GfQuatf(1, 0, 0, 0));
    pooled.CreateAttribute(TfToken("source"), SdfValueTypeNames->Asset)
        .Set(SdfAssetPath("./a b.usd"));
    pooled.CreateAttribute(TfToken("flag"), SdfValueTypeNames->Bool).Set(true);
    pooled.GetVariantSets().AddVariantSet("look").AddVariant("red");
    pooled.GetVariantSet("look").SetVariantSelection("red");

    std::string text;
    // The root layer holds every opinion as authored, the inactive prim0 included.
    ASSERT_TRUE(stage->GetRootLayer()->ExportToString(&text));
    const std::string expected = R"(#usda 1.0

def Xform "World"
{
    custom int qv:state = 0
    custom float qv:speed = 2.5
    custom string label = '''say "hi"
\\ok'''
    uniform token[] xformOpOrder = ["xformOp:translate"]
    double3 xformOp:translate = (1, 2.5, -3)

    def Xform "QV_Session"
    {
        over "prim0" (
            active = false
            references = @./assets/truck.usd@
        )
        {
        }

        over "prim1" (
            references = </World/QV_Session/prim0>
            variants = {
                string look = "red"
            }
            variantSets = ["look"]
        )
        {
            custom token visibility
            custom matrix4d omni:fabric:worldMatrix = ( (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (10, 20, 30, 1) )
            custom color3f tint = (0.5, 0.25, 1)
            custom quatf turn = (1, 0, 0, 0)
            custom asset source = @./a b.usd@
            custom bool flag = true

            variantSet "look" = {
                "red" {
                }
            }
        }
    }
}
)";
    // Compared whole, so any change in spacing, ordering or number spelling fails; 2.5 and 0.25
    // are printed without trailing zeros.
    EXPECT_EQ(text, expected);
    std::cout << text;  // for a person to read

    // The stage export is the composed result and must begin with a doc line naming the root
    // layer; rfind at position 0 checks only that prefix.
    ASSERT_TRUE(stage->ExportToString(&text));
    EXPECT_EQ(text.rfind(
                  "#usda 1.0\n(\n    doc = \"Exported from the embedded stage test.usda\"\n)\n", 0),
              0u);
    // The composed stage leaves an inactive prim out, with everything under it.
    EXPECT_EQ(text.find("over \"prim0\""), std::string::npos) << text;
    // prim1 is active, so it survives composition while prim0 does not.
    EXPECT_NE(text.find("over \"prim1\""), std::string::npos) << text;
}

}  // namespace
