// Element lifecycle, deferred writes, variants and world settings of the scene updater, driven
// the way the drawing step drives it, over a small stage.
#include "FabricTokens.h"
#include "SceneFixture.h"

#include <quorvel/connector/UsdHelper.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

using namespace scene_test;

namespace {

const std::string kMoved = "MTX:1,0,0,0,0,1,0,0,0,0,1,0,10,20,30,1";
const GfMatrix4d kMovedMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1);

class SceneLifecycle : public SceneFixture {};

}  // namespace

TEST_F(SceneLifecycle, PoolsArePreparedOncePerPopulationWithNumberedInactivePrims) {
    const int before = primCounter;
    PopulationInfo info;
    info.assets = {"a.usd", "b.usd"};
    info.cacheSize = 3;
    populations["/World/Pop"] = info;
    EXPECT_TRUE(updater->prepareCache(populations));
    EXPECT_EQ(primCounter, before + 5);  // two prototypes, then three pool prims
    for (int n = before + 1; n <= before + 5; ++n) {
        const pxr::UsdPrim prim = usdPrim(UsdHelper::poolPrimPrefix + std::to_string(n));
        ASSERT_TRUE(prim.IsValid()) << n;
        EXPECT_FALSE(prim.IsActive()) << n;
        EXPECT_EQ(prim.GetSpecifier(), SdfSpecifierOver) << n;
        const std::vector<SdfReference> refs = authoredReferences(prim);
        ASSERT_EQ(refs.size(), 1u) << n;
        if (n <= before + 2) {
            EXPECT_EQ(refs[0].GetAssetPath(), n == before + 1 ? "a.usd" : "b.usd");
        } else {
            // Pool prims reference one of the two prototypes inside the stage.
            EXPECT_TRUE(refs[0].IsInternal()) << n;
            const std::string target = refs[0].GetPrimPath().GetString();
            EXPECT_TRUE(target == UsdHelper::poolPrimPrefix + std::to_string(before + 1) ||
                        target == UsdHelper::poolPrimPrefix + std::to_string(before + 2))
                << target;
            EXPECT_TRUE(prim.GetAttribute(TfToken("visibility")).IsValid()) << n;
        }
    }
    EXPECT_EQ(updater->cacheFor("/World/Pop")->available(), 3u);

    // Same parameters again: nothing new.
    EXPECT_FALSE(updater->prepareCache(populations));
    EXPECT_EQ(primCounter, before + 5);
}

TEST_F(SceneLifecycle, PooledElementIsCreatedFoundRetiredAndReused) {
    addPopulation("/World/Pop", {"cube"}, 3);
    const std::string element = "/World/Pop/e1";
    const std::string population = "/World/Pop";

    const Lookup first = getOrCreate(element, 7);
    ASSERT_TRUE(first.found);
    EXPECT_TRUE(first.created);
    const std::string poolPath = pathOf(first.prim);
    EXPECT_EQ(poolPath.rfind(UsdHelper::poolPrimPrefix, 0), 0u) << poolPath;
    EXPECT_TRUE(usdPrim(poolPath).IsActive());
    EXPECT_EQ(updater->allPrimVersions().at(element)->frameNum, 7);
    EXPECT_EQ(updater->cacheFor(population)->available(), 2u);

    // Found again in the same frame through the records.
    const Lookup again = getOrCreate(element, 7);
    ASSERT_TRUE(again.found);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(pathOf(again.prim), poolPath);

    // Retired: back in the pool, inactive, records gone.
    remove(element);
    EXPECT_FALSE(usdPrim(poolPath).IsActive());
    EXPECT_EQ(updater->cacheFor(population)->available(), 3u);
    EXPECT_TRUE(updater->allPrims().empty());
    EXPECT_TRUE(updater->allPrimVersions().empty());

    // Shown again: the same prim comes back first (last in, first out) and is active again.
    const Lookup reused = getOrCreate(element, 9);
    ASSERT_TRUE(reused.found);
    EXPECT_TRUE(reused.created);
    EXPECT_EQ(pathOf(reused.prim), poolPath);
    EXPECT_TRUE(usdPrim(poolPath).IsActive());
    expectRecordsConsistent();
}

TEST_F(SceneLifecycle, ElementsThatCannotBeShownAreSkipped) {
    addPopulation("/World/Pop", {"cube"}, 2);
    addPopulation("/World/NoAssets", {}, 0);
    struct Case {
        std::string element;
        std::string population;
    };
    const std::vector<Case> cases = {
        {"/World/Unknown/e1", ""},                  // not on the stage and no population
        {"/World/Other/e1", "/World/Other"},        // a population without pool
        {"/World/NoAssets/e1", "/World/NoAssets"},  // disabled pool without references
    };
    for (Case c : cases) {
        std::string inside;
        usdrt::UsdPrim prim;
        bool created = false;
        EXPECT_FALSE(updater->getOrCreatePrim(c.element, inside, c.population, prim, 1, created))
            << c.element;
        EXPECT_FALSE(created) << c.element;
    }
    EXPECT_TRUE(updater->allPrims().empty());
    // Retiring something never shown changes nothing.
    remove("/World/Pop/never");
    EXPECT_EQ(updater->cacheFor("/World/Pop")->available(), 2u);
}

TEST_F(SceneLifecycle, ExistingScenePrimIsUsedUnchangedAndNeverRetired) {
    stage->DefinePrim(SdfPath("/World/Static"));
    authorAttribute("/World/Static", "qv:value", SdfValueTypeNames->Float);
    apply("/World/Static", "qv:value", "2.5", 3, "");
    float value = 0;
    ASSERT_TRUE(runtimePrim("/World/Static").GetAttribute(usdrt::TfToken("qv:value")).Get(&value));
    EXPECT_EQ(value, 2.5f);
    EXPECT_TRUE(updater->allPrims().empty());
    updater->removeUnusedElements(4);
    EXPECT_TRUE(usdPrim("/World/Static").IsValid());
}

// A model writing a counter to a token attribute (and naming attributes the prim lacks) makes a
// new token text every frame: each must be freed once no value or name holds it any more, or
// memory grows with every frame.
TEST_F(SceneLifecycle, DistinctTokenValuesDoNotAccumulateInTheRuntimeLayer) {
    stage->DefinePrim(SdfPath("/World/Counter"));
    authorAttribute("/World/Counter", "qv:state", SdfValueTypeNames->Token);
    const auto frame = [&](int id) {
        std::vector<Item::Ptr> items;
        items.push_back(
            Item::makePtr("/World/Counter", "", "", "qv:state", "state " + std::to_string(id)));
        items.push_back(
            Item::makePtr("/World/Counter", "", "", "qv:missing" + std::to_string(id), "1"));
        updater->applyFrame(FrameQueueItem(id, false, std::move(items), {}), id);
    };
    frame(1);
    const std::optional<size_t> before = qvtest::liveFabricTokenCount();
    ASSERT_TRUE(before.has_value()) << "the Fabric plugin stand-in is not loaded";
    for (int id = 2; id <= 2000; ++id) {
        frame(id);
    }
    usdrt::TfToken state;
    ASSERT_TRUE(runtimePrim("/World/Counter").GetAttribute(usdrt::TfToken("qv:state")).Get(&state));
    EXPECT_EQ(state.GetString(), "state 2000");
    const std::optional<size_t> after = qvtest::liveFabricTokenCount();
    ASSERT_TRUE(after.has_value());
    EXPECT_LE(*after, *before + 2) << "token texts of earlier frames are still held";
}

TEST_F(SceneLifecycle, UnpooledElementLivesAtItsOwnPathAndGoesWhenAFullFrameOmitsIt) {
    addPopulation("/World/Crowd", {"cube"}, 0);
    const std::string element = "/World/Crowd/u1";
    apply(element, "position", kMoved, 1, "/World/Crowd");
    const pxr::UsdPrim prim = usdPrim(element);
    ASSERT_TRUE(prim.IsValid());
    EXPECT_TRUE(prim.IsActive());
    const auto refs = authoredReferences(prim);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].GetPrimPath().GetString(), "/cube");
    EXPECT_EQ(pathOf(elementPrim(element)), element);

    updater->postDelayedUpdates();  // frame 2, incremental
    // A full frame that mentions the element keeps it, although it is found directly on the
    // stage rather than through the records.
    updater->clearDelayedUpdates();
    apply(element, "position", kMoved, 5, "/World/Crowd");
    updater->removeUnusedElements(5);
    EXPECT_TRUE(usdPrim(element).IsValid());
    EXPECT_EQ(updater->allPrimVersions().at(element)->frameNum, 5);

    // The next full frame does not mention it: removed from the stage.
    updater->clearDelayedUpdates();
    updater->removeUnusedElements(6);
    EXPECT_FALSE(usdPrim(element).IsValid());
    EXPECT_TRUE(updater->allPrims().empty());
    expectRecordsConsistent();
}

TEST_F(SceneLifecycle, FullFrameRetiresWhatItDidNotRefreshButSparesPendingUpdates) {
    addPopulation("/World/Pop", {"cube"}, 4);
    // C at frame 40; A and B created at 40 and refreshed by the full frame 42.
    for (const char* element : {"/World/Pop/A", "/World/Pop/B", "/World/Pop/C"}) {
        apply(element, "position", kMoved, 40);
    }
    updater->postDelayedUpdates();
    const std::string cPrim = pathOf(elementPrim("/World/Pop/C"));
    updater->clearDelayedUpdates();
    apply("/World/Pop/A", "position", kMoved, 42);
    apply("/World/Pop/B", "position", kMoved, 42);
    updater->removeUnusedElements(42);
    EXPECT_EQ(updater->allPrims().count("/World/Pop/A"), 1u);
    EXPECT_EQ(updater->allPrims().count("/World/Pop/B"), 1u);
    EXPECT_EQ(updater->allPrims().count("/World/Pop/C"), 0u);
    EXPECT_FALSE(usdPrim(cPrim).IsActive());

    // D is created by frame 43 and still has its write pending when a full frame 44 omits it.
    apply("/World/Pop/D", "position", kMoved, 43);
    updater->removeUnusedElements(44);
    EXPECT_EQ(updater->allPrims().count("/World/Pop/D"), 1u);
    EXPECT_EQ(updater->allPrims().count("/World/Pop/A"), 0u);
    expectRecordsConsistent();
}

TEST_F(SceneLifecycle, RetiringAnElementWhosePopulationHasNoPoolRemovesItsPrim) {
    addPopulation("/World/Pop", {"cube"}, 2);
    apply("/World/Pop/e1", "position", kMoved, 1);
    const std::string poolPath = pathOf(elementPrim("/World/Pop/e1"));
    // A later item names the element under a population that has no pool.
    apply("/World/Pop/e1", "position", kMoved, 2, "/World/Elsewhere");
    EXPECT_EQ(updater->allPrimVersions().at("/World/Pop/e1")->populationPath, "/World/Elsewhere");
    remove("/World/Pop/e1");
    EXPECT_FALSE(usdPrim(poolPath).IsValid());
    EXPECT_EQ(updater->cacheFor("/World/Pop")->available(), 1u);  // not pushed anywhere
    expectRecordsConsistent();
}

TEST_F(SceneLifecycle, EnabledPoolWithoutReferencesHandsOutPrimsThatReferenceNothing) {
    addPopulation("/World/Empty", {}, 2);
    usdrt::UsdPrim prim;
    bool created = false;
    std::string element = "/World/Empty/e1";
    std::string inside;
    std::string population = "/World/Empty";
    ASSERT_TRUE(updater->getOrCreatePrim(element, inside, population, prim, 1, created));
    EXPECT_TRUE(created);
    EXPECT_TRUE(authoredReferences(usdPrim(pathOf(prim))).empty());
    // Past its size it grows like any pool.
    for (int i = 2; i <= 4; ++i) {
        element = "/World/Empty/e" + std::to_string(i);
        ASSERT_TRUE(updater->getOrCreatePrim(element, inside, population, prim, 1, created));
    }
    EXPECT_GT(updater->cacheFor(population)->getCapacity(), 2);
}

TEST_F(SceneLifecycle, PathInsideTheElementIsFoundOrLogged) {
    addPopulation("/World/Pop", {"cube"}, 2);
    apply("/World/Pop/e1", "position", kMoved, 1);
    const std::string prim = pathOf(elementPrim("/World/Pop/e1"));
    stage->OverridePrim(SdfPath(prim + "/Body"));

    std::string element = "/World/Pop/e1";
    std::string population = "/World/Pop";
    struct Case {
        std::string inside;
        bool found;
    };
    for (Case c : std::vector<Case>{{"/Body", true}, {"/Missing", false}}) {
        usdrt::UsdPrim target;
        bool created = false;
        qvtest::LogCapture capture(qvtest::LogCapture::kStandardOutput);
        const bool result =
            updater->getOrCreatePrim(element, c.inside, population, target, 1, created);
        capture.stop();
        const std::string log = capture.text();
        EXPECT_EQ(result, c.found) << c.inside;
        if (c.found) {
            EXPECT_EQ(pathOf(target), prim + c.inside);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("[INFO][getOrCreatePrim:"), std::string::npos) << log;
            EXPECT_NE(
                log.find("Could not set prim attribut. Prim was not found: " + prim + "/Missing\n"),
                std::string::npos)
                << log;
        }
    }
}

class DeferredUpdates : public SceneFixture {
  protected:
    void SetUp() override {
        SceneFixture::SetUp();
        addPopulation("/World/Pop", {"cube"}, 2);
        // The pool prims get the attributes the items write, as the assets would carry them.
        for (int n = primCounter - 1; n <= primCounter; ++n) {
            const std::string path = UsdHelper::poolPrimPrefix + std::to_string(n);
            // Below an inactive prim nothing can be authored: open it up while doing so.
            usdPrim(path).SetActive(true);
            authorAttribute(path, "qv:value", SdfValueTypeNames->Float);
            authorAttribute(path, "qv:count", SdfValueTypeNames->Int);
            stage->OverridePrim(SdfPath(path + "/Body"));
            authorAttribute(path + "/Body", "qv:value", SdfValueTypeNames->Float);
            usdPrim(path).SetActive(false);
        }
    }
    static float floatValue(const usdrt::UsdPrim& prim, const char* name) {
        float value = -1;
        prim.GetAttribute(usdrt::TfToken(name)).Get(&value);
        return value;
    }
};

TEST_F(DeferredUpdates, WritesForANewElementLandAtTheNextIncrementalFrameInItemOrder) {
    apply("/World/Pop/e1", "qv:value", "1", 10);
    apply("/World/Pop/e1", "qv:count", "5", 10);
    apply("/World/Pop/e1", "qv:value", "2", 10);
    const usdrt::UsdPrim prim = elementPrim("/World/Pop/e1");
    EXPECT_FALSE(prim.GetAttribute(usdrt::TfToken("qv:value")).HasValue());
    // The later value of qv:value replaces the earlier one while they wait.
    ASSERT_EQ(updater->delayedUpdates().at("/World/Pop/e1")->size(), 2u);

    updater->postDelayedUpdates();
    EXPECT_EQ(floatValue(prim, "qv:value"), 2.0f);  // the later item wins
    int count = 0;
    prim.GetAttribute(usdrt::TfToken("qv:count")).Get(&count);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(updater->delayedUpdates().empty());

    // From now on items are written at once.
    apply("/World/Pop/e1", "qv:value", "3", 11);
    EXPECT_EQ(floatValue(prim, "qv:value"), 3.0f);
}

TEST_F(DeferredUpdates, AFullFrameDropsPendingWritesAndWritesItsOwnAtOnce) {
    apply("/World/Pop/e1", "qv:value", "1", 10);
    updater->clearDelayedUpdates();
    apply("/World/Pop/e1", "qv:value", "4", 11);
    EXPECT_EQ(floatValue(elementPrim("/World/Pop/e1"), "qv:value"), 4.0f);
    updater->clearDelayedUpdates();  // nothing pending: no effect
    EXPECT_TRUE(updater->delayedUpdates().empty());
}

TEST_F(DeferredUpdates, PendingListOfARetiredElementGoesWithIt) {
    apply("/World/Pop/e1", "qv:value", "1", 10);
    remove("/World/Pop/e1");
    EXPECT_EQ(updater->delayedUpdates().count("/World/Pop/e1"), 0u);
    // Created again before a full frame: only the new write waits, and lands.
    apply("/World/Pop/e1", "qv:value", "6", 12);
    EXPECT_EQ(updater->delayedUpdates().at("/World/Pop/e1")->size(), 1u);
    updater->postDelayedUpdates();
    EXPECT_EQ(floatValue(elementPrim("/World/Pop/e1"), "qv:value"), 6.0f);
    EXPECT_TRUE(updater->delayedUpdates().empty());
}

TEST_F(DeferredUpdates, WriteBelowANewElementLandsOnThePrimBelowIt) {
    apply("/World/Pop/e1", "qv:value", "7", 10, "/World/Pop", "/Body");
    ASSERT_EQ(updater->delayedUpdates().count("/World/Pop/e1"), 1u);
    updater->postDelayedUpdates();
    const std::string prim = pathOf(elementPrim("/World/Pop/e1"));
    EXPECT_EQ(floatValue(runtimePrim(prim + "/Body"), "qv:value"), 7.0f);
    EXPECT_FALSE(elementPrim("/World/Pop/e1").GetAttribute(usdrt::TfToken("qv:value")).HasValue());

    // A missing prim below a new element: deferred like the rest, logged when it is written.
    qvtest::LogCapture capture(qvtest::LogCapture::kStandardOutput);
    apply("/World/Pop/e2", "qv:value", "7", 11, "/World/Pop", "/Nope");
    EXPECT_EQ(updater->delayedUpdates().count("/World/Pop/e2"), 1u);
    updater->postDelayedUpdates();
    capture.stop();
    const std::string log = capture.text();
    EXPECT_NE(log.find("Could not set prim attribut. Prim was not found: "), std::string::npos);
    EXPECT_EQ(updater->delayedUpdates().count("/World/Pop/e2"), 0u);
}

TEST_F(DeferredUpdates, ABadDeferredValueIsReportedOnceAndTheSessionRecovers) {
    apply("/World/Pop/e1", "qv:count", "abc", 10);
    apply("/World/Pop/e1", "qv:value", "8", 10);
    apply("/World/Pop/e2", "qv:value", "9", 10);

    {
        qvtest::LogCapture quiet;
        EXPECT_THROW(updater->postDelayedUpdates(), std::invalid_argument);
    }
    // Every other deferred value was still written and nothing is left to replay.
    EXPECT_EQ(floatValue(elementPrim("/World/Pop/e1"), "qv:value"), 8.0f);
    EXPECT_EQ(floatValue(elementPrim("/World/Pop/e2"), "qv:value"), 9.0f);
    EXPECT_TRUE(updater->delayedUpdates().empty());
    EXPECT_NO_THROW(updater->postDelayedUpdates());
    apply("/World/Pop/e1", "qv:value", "10", 11);
    EXPECT_EQ(floatValue(elementPrim("/World/Pop/e1"), "qv:value"), 10.0f);
}

TEST_F(DeferredUpdates, ABadValueForAKnownElementRaisesAndKeepsTheRecords) {
    apply("/World/Pop/e1", "qv:count", "1", 10);
    updater->postDelayedUpdates();
    EXPECT_THROW(apply("/World/Pop/e1", "qv:count", "99999999999", 11), std::out_of_range);
    EXPECT_EQ(updater->allPrims().count("/World/Pop/e1"), 1u);
    expectRecordsConsistent();
}

class Variants : public SceneFixture {};

TEST_F(Variants, SelectionIsAuthoredAtOnceEvenForANewElement) {
    addPopulation("/World/Pop", {"cube"}, 1);
    std::string element = "/World/Pop/e1";
    std::string inside;
    std::string population = "/World/Pop";
    std::string set = "look";
    std::string variant = "red";
    updater->applyVariant(element, inside, population, set, variant, 3);
    const usdrt::UsdPrim prim = elementPrim(element);
    ASSERT_TRUE(prim.IsValid());
    // The prim has no such set: the selection is authored all the same (composition applies
    // none, so it is read from the authored metadata).
    SdfVariantSelectionMap selections;
    EXPECT_TRUE(usdPrim(pathOf(prim)).GetMetadata(TfToken("variantSelection"), &selections));
    EXPECT_EQ(selections["look"], "red");
    EXPECT_TRUE(updater->delayedUpdates().empty());
    EXPECT_EQ(updater->allPrimVersions().at(element)->frameNum, 3);

    // Nothing to select on an element that cannot be shown.
    std::string unknown = "/World/Nowhere";
    std::string noPopulation;
    updater->applyVariant(unknown, inside, noPopulation, set, variant, 3);
    EXPECT_FALSE(usdPrim(unknown).IsValid());
}

// The runtime stage holds the attributes a prim had when it was brought in. One authored on the
// USD prim later (as a variant selection does) is still written, and its name, made from an
// item's text that is gone since, still finds it after other attributes were written.
TEST_F(Variants, AttributeAuthoredLaterIsWrittenAndKeepsItsName) {
    stage->DefinePrim(SdfPath("/World/Car"));
    authorAttribute("/World/Car", "qv:speed", SdfValueTypeNames->Float);
    apply("/World/Car", "qv:speed", "1", 1, "");
    ASSERT_TRUE(runtimePrim("/World/Car").HasAttribute(usdrt::TfToken("qv:speed")));

    authorAttribute("/World/Car", "qv:wheels", SdfValueTypeNames->Int);
    ASSERT_FALSE(runtimePrim("/World/Car").HasAttribute(usdrt::TfToken("qv:wheels")));
    qvtest::LogCapture capture(qvtest::LogCapture::kStandardOutput);
    apply("/World/Car", std::string("qv:") + "wheels", "6", 2, "");
    apply("/World/Car", "qv:speed", "2", 3, "");  // the updater's name memo moves on
    capture.stop();
    EXPECT_EQ(capture.text(), "");

    int wheels = 0;
    EXPECT_TRUE(runtimePrim("/World/Car").GetAttribute(usdrt::TfToken("qv:wheels")).Get(&wheels))
        << "the runtime stage keeps the name's handle: the name token must outlive the item";
    EXPECT_EQ(wheels, 6);
    apply("/World/Car", "qv:wheels", "8", 4, "");
    EXPECT_TRUE(runtimePrim("/World/Car").GetAttribute(usdrt::TfToken("qv:wheels")).Get(&wheels));
    EXPECT_EQ(wheels, 8);
    EXPECT_EQ(runtimePrim("/World/Car").GetAttributes().size(),
              usdPrim("/World/Car").GetAttributes().size())
        << "written again, not made again";
}

class WorldSettings : public SceneFixture {};

TEST_F(WorldSettings, StateAndSpeedAreReadOnceAndReset) {
    const pxr::UsdPrim world = usdPrim("/World");
    const UsdAttribute state = world.CreateAttribute(TfToken("qv:state"), SdfValueTypeNames->Int);
    const UsdAttribute speed = world.CreateAttribute(TfToken("qv:speed"), SdfValueTypeNames->Float);
    state.Set(1);
    speed.Set(2.5f);
    EXPECT_EQ(updater->getSceneState(), 1);
    EXPECT_EQ(updater->getSceneSpeed(), 2.5f);
    int stateNow = -1;
    float speedNow = -1;
    ASSERT_TRUE(state.Get(&stateNow));
    ASSERT_TRUE(speed.Get(&speedNow));
    EXPECT_EQ(stateNow, 0);
    EXPECT_EQ(speedNow, 0.0f);
    EXPECT_EQ(updater->getSceneState(), 0);
    EXPECT_EQ(updater->getSceneSpeed(), 0.0f);

    speed.Set(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(updater->getSceneSpeed()));
    EXPECT_EQ(updater->getSceneSpeed(), 0.0f);
}

TEST_F(WorldSettings, MissingOrMistypedSettingsNeverFire) {
    EXPECT_EQ(updater->getSceneState(), 0);  // no attribute
    EXPECT_EQ(updater->getSceneSpeed(), 0.0f);
    const UsdAttribute state =
        usdPrim("/World").CreateAttribute(TfToken("qv:state"), SdfValueTypeNames->Double);
    state.Set(1.0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(updater->getSceneState(), 0);
    }
    double value = 0;
    ASSERT_TRUE(state.Get(&value));
    EXPECT_EQ(value, 1.0);  // not reset either

    const UsdStageRefPtr bare = UsdStage::CreateInMemory("bare.usda");
    EXPECT_EQ(UsdHelper::getWorldPrimAttrValueInt(bare, "qv:state"), 0);
    EXPECT_EQ(UsdHelper::getWorldPrimAttrValueFloat(nullptr, "qv:speed"), 0.0f);
}

TEST_F(SceneLifecycle, FullFrameSweepVisitsEveryElementPastErasedNeighbours) {
    addPopulation("/World/Pop", {"cube"}, 8);
    // Element name, frame it was last refreshed in, whether a deferred write is pending.
    struct Case {
        std::string name;
        int frame;
        bool pending;
        bool survives;  // the sweep runs for frame 50
    };
    const std::vector<Case> cases = {
        {"a", 49, false, false}, {"b", 48, false, false}, {"c", 50, false, true},
        {"d", 47, false, false}, {"e", 46, false, false}, {"f", 45, true, true},
        {"g", 44, false, false}, {"h", 50, false, true},
    };
    for (const Case& c : cases) {
        apply("/World/Pop/" + c.name, "position", kMoved, c.frame);
    }
    updater->postDelayedUpdates();
    for (const Case& c : cases) {
        if (c.pending) {
            // Retired and shown again: created anew, with its write deferred.
            remove("/World/Pop/" + c.name);
            apply("/World/Pop/" + c.name, "position", kMoved, c.frame);
        }
    }
    updater->removeUnusedElements(50);
    for (const Case& c : cases) {
        EXPECT_EQ(updater->allPrims().count("/World/Pop/" + c.name), c.survives ? 1u : 0u)
            << c.name;
    }
    // Every retired prim went back to the pool: pool plus live elements make up its prims.
    const auto pool = updater->cacheFor("/World/Pop");
    EXPECT_EQ(pool->available() + updater->allPrims().size(),
              static_cast<size_t>(pool->getCapacity()));
    expectRecordsConsistent();
}

TEST_F(SceneLifecycle, ExhaustedPoolGrowsWithNewPrimsOnTheStage) {
    addPopulation("/World/Pop", {"cube"}, 5);
    const int before = primCounter;
    for (int i = 0; i < 6; ++i) {
        apply("/World/Pop/e" + std::to_string(i), "position", kMoved, 1);
    }
    // It grows by half its size, made in one go.
    const auto pool = updater->cacheFor("/World/Pop");
    EXPECT_EQ(pool->getCapacity(), 8);
    EXPECT_EQ(pool->available(), 2u);
    EXPECT_EQ(primCounter, before + 3);
    // The sixth element got the last prim made; the ones before it wait, inactive.
    EXPECT_EQ(pathOf(elementPrim("/World/Pop/e5")),
              UsdHelper::poolPrimPrefix + std::to_string(before + 3));
    for (int n = before + 1; n <= before + 2; ++n) {
        EXPECT_FALSE(usdPrim(UsdHelper::poolPrimPrefix + std::to_string(n)).IsActive()) << n;
    }
}

TEST_F(SceneLifecycle, RandomItemSequencesKeepTheRecordsSound) {
    addPopulation("/World/Pop", {"cube"}, 4);
    addPopulation("/World/Loose", {"cube"}, 0);
    std::mt19937 random(7);
    const std::vector<std::string> values = {
        kMoved, "MTX:1,x", "MTX:", "ABC:1", "WRL:a:b:c:1,2", "MTX:1e999"};
    for (int step = 0; step < 3000; ++step) {
        const int frame = step / 20;
        const bool pooled = random() % 2 == 0;
        const std::string population = pooled ? "/World/Pop" : "/World/Loose";
        const std::string element = population + "/e" + std::to_string(random() % 12);
        try {
            switch (random() % 6) {
                case 0:
                    remove(element);
                    break;
                case 1:
                    updater->postDelayedUpdates();
                    break;
                case 2:
                    updater->clearDelayedUpdates();
                    updater->removeUnusedElements(frame);
                    break;
                default:
                    apply(element, "position", values[random() % values.size()], frame, population);
            }
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
        expectRecordsConsistent();
        for (const auto& entry : updater->allPrims()) {
            ASSERT_TRUE(entry.second.IsValid()) << entry.first << " at step " << step;
        }
    }
    // Pooled prims are either live or back in their pool, never lost or doubled.
    size_t livePooled = 0;
    for (const auto& entry : updater->allPrims()) {
        livePooled += entry.first.rfind("/World/Pop/", 0) == 0 ? 1 : 0;
    }
    const auto pool = updater->cacheFor("/World/Pop");
    EXPECT_EQ(pool->available() + livePooled, static_cast<size_t>(pool->getCapacity()));
}

// An element written again right after another was made or retired: the record an item finds
// is always its own element's, however often the records grew or shrank in between.
TEST_F(SceneLifecycle, ElementsWrittenAroundOthersComingAndGoingKeepTheirOwnValues) {
    addPopulation("/World/Pop", {"cube"}, 8);
    std::map<std::string, int> lastWritten;  // element -> the translation its matrix holds
    const auto write = [&](const std::string& element, int x, int frame) {
        apply(element, "position", "MTX:1,0,0,0,0,1,0,0,0,0,1,0," + std::to_string(x) + ",0,0,1",
              frame);
        lastWritten[element] = x;
    };
    const auto element = [](int k) { return "/World/Pop/e" + std::to_string(k); };
    for (int frame = 1; frame <= 3; ++frame) {
        updater->postDelayedUpdates();  // new elements' first values land now
        for (int k = 0; k < 300; ++k) {
            const int x = frame * 10000 + k * 10;
            write(element(k), x, frame);
            write(element(k + 1), x + 1, frame);  // new in the first frame
            write(element(k), x + 2, frame);
            if (k % 5 == 0) {
                remove(element(k));
                lastWritten.erase(element(k));
                write(element(k), x + 3, frame);  // back, with a new record
            }
        }
    }
    updater->postDelayedUpdates();
    expectRecordsConsistent();
    ASSERT_EQ(updater->allPrims().size(), lastWritten.size());
    for (const auto& [path, x] : lastWritten) {
        GfMatrix4d matrix;
        ASSERT_TRUE(worldMatrix(elementPrim(path), matrix)) << path;
        EXPECT_EQ(matrix[3][0], x) << path;
    }
}

// The same through whole frames, with element paths long enough that the retired ones' records
// add up to many times the live ones': every value still lands on its own element's prim, and
// the population's version records follow the frames.
TEST_F(SceneLifecycle, FramesOfElementsComingAndGoingWriteEachValueToItsOwnElement) {
    addPopulation("/World/Pop", {"cube"}, 8);
    const std::string longName(300, 'x');
    const auto element = [&](int k) { return "/World/Pop/" + longName + std::to_string(k); };
    const auto moved = [](int x) {
        return "MTX:1,0,0,0,0,1,0,0,0,0,1,0," + std::to_string(x) + ",0,0,1";
    };
    std::map<std::string, int> lastWritten;
    int next = 0;  // elements 0 .. next-1 were made; each lives two frames
    for (int frame = 1; frame <= 60; ++frame) {
        updater->postDelayedUpdates();  // new elements' first values land now
        std::vector<Item::Ptr> items;
        for (int k = std::max(0, next - 16); k < next; ++k) {
            if (k < next - 8) {
                items.push_back(Item::makePtr(element(k), "", "", "", ""));  // retired
                lastWritten.erase(element(k));
                continue;
            }
            const int x = frame * 1000 + k;
            items.push_back(Item::makePtr(element(k), "", "/World/Pop", "position", moved(x)));
            lastWritten[element(k)] = x;
        }
        for (int k = next; k < next + 8; ++k) {  // new: written from the next frame on
            items.push_back(Item::makePtr(element(k), "", "/World/Pop", "position", moved(0)));
        }
        next += 8;
        updater->applyFrame(FrameQueueItem(frame, false, std::move(items), {}), frame);
    }
    expectRecordsConsistent();
    ASSERT_EQ(updater->allPrims().size(), 16u);
    for (const auto& [path, x] : lastWritten) {
        GfMatrix4d matrix;
        ASSERT_TRUE(worldMatrix(elementPrim(path), matrix)) << path;
        EXPECT_EQ(matrix[3][0], x) << path;
        const auto version = updater->allPrimVersions().find(path);
        ASSERT_NE(version, updater->allPrimVersions().end()) << path;
        EXPECT_EQ(version->second->frameNum, 60) << path;
        EXPECT_EQ(version->second->populationPath, "/World/Pop") << path;
    }
}

// An element's version record names the population its latest item named, whichever way the
// item was applied (straight away, or the long way while a new element's values wait).
TEST_F(SceneLifecycle, TheVersionRecordFollowsThePopulationItemsName) {
    addPopulation("/World/Pop", {"cube"}, 2);
    addPopulation("/World/Other", {"cube"}, 2);
    const std::string element = "/World/Pop/e";
    const std::string moved = "MTX:1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1";
    const struct {
        const char* population;
        bool afterNewElement;
    } frames[] = {{"/World/Pop", false},   {"/World/Pop", false},   {"/World/Other", true},
                  {"/World/Pop", false},   {"/World/Other", false}, {"/World/Pop", true},
                  {"/World/Other", false}, {"/World/Other", false}, {"/World/Pop", false}};
    int frame = 0;
    for (const auto& f : frames) {
        ++frame;
        updater->postDelayedUpdates();
        std::vector<Item::Ptr> items;
        if (f.afterNewElement) {
            items.push_back(Item::makePtr("/World/Pop/new" + std::to_string(frame), "",
                                          "/World/Pop", "position", moved));
        }
        items.push_back(Item::makePtr(element, "", f.population, "position", moved));
        updater->applyFrame(FrameQueueItem(frame, false, std::move(items), {}), frame);
        const auto version = updater->allPrimVersions().find(element);
        ASSERT_NE(version, updater->allPrimVersions().end()) << "frame " << frame;
        EXPECT_EQ(version->second->populationPath, f.population) << "frame " << frame;
        EXPECT_EQ(version->second->frameNum, frame) << "frame " << frame;
    }
    EXPECT_EQ(updater->faultyElementCount(), 0u);
}

// A frame's activations reach the stage when the frame ends, in the order it made them: a prim
// retired and handed to a new element in the same frame stays shown, a retired one is hidden.
TEST_F(SceneLifecycle, AFrameRetiringAndCreatingElementsLeavesTheirPrimsAsTheFrameEnds) {
    addPopulation("/World/Pop", {"cube"}, 2);
    const std::string moved = "MTX:1,0,0,0,0,1,0,0,0,0,1,0,5,0,0,1";
    const auto frame = [&](long id, std::vector<Item::Ptr> items) {
        updater->postDelayedUpdates();
        updater->applyFrame(FrameQueueItem(id, false, std::move(items), {}), static_cast<int>(id));
    };
    const auto write = [&](const std::string& element) {
        return Item::makePtr(element, "", "/World/Pop", "position", moved);
    };
    const auto removal = [](const std::string& element) {
        return Item::makePtr(element, "", "/World/Pop", "", "");
    };
    frame(1, {write("/World/Pop/a"), write("/World/Pop/b")});
    const std::string primA = pathOf(elementPrim("/World/Pop/a"));
    const std::string primB = pathOf(elementPrim("/World/Pop/b"));
    ASSERT_TRUE(usdPrim(primA).IsActive());
    ASSERT_TRUE(usdPrim(primB).IsActive());

    // a goes and c takes its prim (the pool hands out the prim returned last); b goes for good.
    frame(2, {removal("/World/Pop/a"), write("/World/Pop/c"), removal("/World/Pop/b")});
    EXPECT_EQ(pathOf(elementPrim("/World/Pop/c")), primA);
    EXPECT_TRUE(usdPrim(primA).IsActive());
    EXPECT_FALSE(usdPrim(primB).IsActive());
    expectRecordsConsistent();
}

TEST_F(SceneLifecycle, PoolUnderAnInactiveRootIsNeitherDrainedNorGrown) {
    addPopulation("/World/Pop", {"cube"}, 2);
    const auto pool = updater->cacheFor("/World/Pop");
    usdPrim(UsdHelper::sessionPrimPath).SetActive(false);  // e.g. a user hides the session
    qvtest::LogCapture capture(qvtest::LogCapture::kStandardOutput);
    for (int i = 0; i < 5; ++i) {
        apply("/World/Pop/e" + std::to_string(i), "position", kMoved, 1);
    }
    capture.stop();
    EXPECT_EQ(capture.count("[ERROR]"), 1u) << "one line, not one per item: " << capture.text();
    EXPECT_EQ(capture.countLines("ERROR", ""), 1u) << capture.text();
    EXPECT_TRUE(updater->allPrims().empty());
    EXPECT_EQ(pool->getCapacity(), 2);
    EXPECT_EQ(pool->available(), 2u);

    usdPrim(UsdHelper::sessionPrimPath).SetActive(true);
    apply("/World/Pop/e0", "position", kMoved, 2);
    EXPECT_EQ(updater->allPrims().count("/World/Pop/e0"), 1u);
    EXPECT_EQ(pool->available(), 1u);
}

TEST_F(SceneLifecycle, IllFormedElementPathsDoNotBreakAnything) {
    addPopulation("/World/Pop", {"cube"}, 2);
    addPopulation("/World/Loose", {"cube"}, 0);
    qvtest::LogCapture capture(qvtest::LogCapture::kStandardOutput |
                               qvtest::LogCapture::kStandardError);
    // A pooled element is only a key: its prim is a pool prim with a sound path.
    apply("/World/Pop/bad name", "position", kMoved, 1);
    // An unpooled one would need a prim at that path: it cannot be shown.
    apply("/World/Loose/bad name", "position", kMoved, 1, "/World/Loose");
    apply("", "position", kMoved, 1, "/World/Loose");
    capture.stop();
    const std::string log = capture.log();
    EXPECT_EQ(updater->allPrims().count("/World/Pop/bad name"), 1u);
    EXPECT_EQ(updater->allPrims().count("/World/Loose/bad name"), 0u);
    EXPECT_EQ(updater->allPrims().count(""), 0u);
    EXPECT_NE(log.find("Could not make the prim of element /World/Loose/bad name"),
              std::string::npos)
        << log;
    updater->postDelayedUpdates();
    updater->removeUnusedElements(2);
    EXPECT_TRUE(updater->allPrims().empty());
    expectRecordsConsistent();
}

TEST_F(SceneLifecycle, ACopiedUpdaterFindsItsRecordsAfterTheOriginalIsGone) {
    addPopulation("/World/Pop", {"cube"}, 3);
    const std::string element = "/World/Pop/e1";
    const Lookup first = getOrCreate(element, 1);
    ASSERT_TRUE(first.found);
    const std::string poolPath = pathOf(first.prim);

    auto copy = std::make_shared<OmniverseSceneUpdater>(*updater);
    updater = copy;  // the original, and every record it held, is released here

    const Lookup found = getOrCreate(element, 2);
    ASSERT_TRUE(found.found);
    EXPECT_FALSE(found.created);
    EXPECT_EQ(pathOf(found.prim), poolPath);
    EXPECT_EQ(updater->allPrimVersions().at(element)->frameNum, 2);
    remove(element);
    EXPECT_TRUE(updater->allPrims().empty());
    EXPECT_TRUE(updater->allPrimVersions().empty());
    expectRecordsConsistent();
}

TEST_F(SceneLifecycle, AVersionRecordHeldElsewhereKeepsWhatItSaid) {
    addPopulation("/World/Pop", {"cube"}, 3);
    const std::string element = "/World/Pop/e1";
    ASSERT_TRUE(getOrCreate(element, 1).found);
    const OmniverseSceneUpdater::PrimVersion::Ptr held = updater->allPrimVersions().at(element);

    for (int frame = 2; frame <= 3; ++frame) {
        ASSERT_TRUE(getOrCreate(element, frame).found);
        EXPECT_EQ(updater->allPrimVersions().at(element)->frameNum, frame);
    }
    EXPECT_EQ(held->frameNum, 1);
    EXPECT_EQ(held->populationPath, "/World/Pop");
}
