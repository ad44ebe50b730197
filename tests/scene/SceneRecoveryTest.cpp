// What the updater does when the stage changes under it: a session root switched off and on, pool
// prims deleted, the session ending, and faults that repeat on every frame.
#include "SceneFixture.h"

#include <quorvel/connector/UsdHelper.h>

#include <set>
#include <string>
#include <vector>

using namespace scene_test;

namespace {

const std::string kPop = "/World/Pop";
const std::string kMoved = "MTX:1,0,0,0,0,1,0,0,0,0,1,0,10,20,30,1";

class PoolRecovery : public SceneFixture {
  protected:
    void SetUp() override {
        SceneFixture::SetUp();
        addPopulation(kPop, {"cube"}, 3);  // no prototypes: every child of the root is pooled
    }

    // As a user hides and shows the session's prims.
    void setRootActive(bool active) {
        ASSERT_TRUE(usdPrim(UsdHelper::sessionPrimPath).SetActive(active));
    }

    // One frame as the drawing step draws it: every named element moves to x = the frame id.
    void drawFrame(int id, bool full, const std::vector<std::string>& elements) {
        if (full) {
            updater->clearDelayedUpdates();
        } else {
            updater->postDelayedUpdates();
        }
        std::vector<Item::Ptr> items;
        for (const std::string& element : elements) {
            items.push_back(
                Item::makePtr(kPop + "/" + element, "", kPop, "position",
                              "MTX:1,0,0,0,0,1,0,0,0,0,1,0," + std::to_string(id) + ",20,30,1"));
        }
        updater->applyFrame(FrameQueueItem(id, full, std::move(items), {}), id);
    }

    // The elements' prims show where the frame moved them.
    void expectMovedBy(int id, const std::vector<std::string>& elements) {
        for (const std::string& element : elements) {
            GfMatrix4d matrix;
            ASSERT_TRUE(worldMatrix(elementPrim(kPop + "/" + element), matrix)) << element;
            EXPECT_EQ(matrix[3][0], id) << element;
        }
    }

    std::set<std::string> liveElements() const {
        std::set<std::string> live;
        for (const auto& entry : updater->allPrims()) {
            live.insert(entry.first);
        }
        return live;
    }

    // Every live element is shown by exactly one prim of its own, every other pool prim waits
    // inactive in the pool, and the pool has lost and leaked none.
    void expectPoolSound() {
        const pxr::UsdPrim root = usdPrim(UsdHelper::sessionPrimPath);
        ASSERT_TRUE(root.IsValid() && root.IsActive());
        std::set<std::string> shown;
        std::set<std::string> waiting;
        for (const pxr::UsdPrim& child : root.GetAllChildren()) {
            (child.IsActive() ? shown : waiting).insert(child.GetPath().GetString());
        }
        std::set<std::string> showing;
        for (const auto& [element, prim] : updater->allPrims()) {
            EXPECT_TRUE(prim.IsValid()) << element;
            EXPECT_TRUE(showing.insert(pathOf(prim)).second) << element << " shares its prim";
        }
        EXPECT_EQ(shown, showing) << "shown pool prims and the prims of live elements";
        const auto pool = updater->cacheFor(kPop);
        EXPECT_EQ(waiting.size(), pool->available()) << "inactive prims and prims in the pool";
        EXPECT_EQ(shown.size() + waiting.size(), static_cast<size_t>(pool->getCapacity()))
            << "prims on the stage and prims the pool has made";
        expectRecordsConsistent();
    }
};

TEST_F(PoolRecovery, DeletedPoolPrimsAreReplaced) {
    drawFrame(1, true, {"e0"});
    drawFrame(2, false, {"e0"});
    // A user deletes the prim that shows e0 and the waiting prim that is handed out next.
    const std::vector<std::string> deleted = {
        pathOf(elementPrim(kPop + "/e0")),
        UsdHelper::poolPrimPrefix + std::to_string(primCounter - 1)};
    for (const std::string& path : deleted) {
        ASSERT_TRUE(stage->RemovePrim(SdfPath(path))) << path;
    }

    LogCapture capture(LogCapture::kStandardOutput);
    drawFrame(3, false, {"e0", "e1", "e2", "e3"});
    drawFrame(4, false, {"e0", "e1", "e2", "e3"});
    capture.stop();
    const std::string log = capture.text();
    EXPECT_EQ(liveElements(),
              (std::set<std::string>{kPop + "/e0", kPop + "/e1", kPop + "/e2", kPop + "/e3"}));
    for (const std::string& path : deleted) {
        EXPECT_EQ(LogCapture::occurrences(log, path + " "), 1u) << log;
    }
    expectMovedBy(4, {"e0", "e1", "e2", "e3"});
    expectPoolSound();
}

TEST_F(PoolRecovery, PoolThatRunsOutWhileTheRootIsInactiveRecovers) {
    drawFrame(1, true, {"e0", "e1", "e2"});  // the pool is empty now
    drawFrame(2, false, {"e0", "e1", "e2"});
    const std::set<std::string> before = liveElements();
    setRootActive(false);
    {
        LogCapture quiet;
        drawFrame(3, false, {"e0", "e1", "e2", "e3", "e4"});
        drawFrame(4, true, {"e0", "e1", "e2", "e3", "e4"});
    }
    EXPECT_EQ(liveElements(), before) << "shown elements stay, new ones wait";
    EXPECT_EQ(updater->cacheFor(kPop)->getCapacity(), 3) << "nothing made that cannot be used";

    EXPECT_FALSE(updater->takeOutageEnded()) << "not over yet";
    setRootActive(true);
    EXPECT_TRUE(updater->takeOutageEnded()) << "the skipped elements need a full frame";
    EXPECT_FALSE(updater->takeOutageEnded()) << "said once";
    EXPECT_EQ(childCount(usdPrim(UsdHelper::sessionPrimPath)), 3u);
    drawFrame(5, false, {"e0", "e1", "e2", "e3", "e4"});
    EXPECT_EQ(liveElements().size(), 5u);
    expectMovedBy(5, {"e0", "e1", "e2"});
    drawFrame(6, false, {"e0", "e1", "e2", "e3", "e4"});
    expectMovedBy(6, {"e0", "e1", "e2", "e3", "e4"});
    expectPoolSound();
}

TEST_F(PoolRecovery, ElementsRetiredWhileTheRootIsInactiveGoBackToThePool) {
    drawFrame(1, true, {"e0", "e1", "e2"});
    drawFrame(2, false, {"e0", "e1", "e2"});
    const std::string e0Prim = pathOf(elementPrim(kPop + "/e0"));
    setRootActive(false);
    remove(kPop + "/e1");         // a removal item
    drawFrame(3, true, {"e0"});   // a full frame without e2
    drawFrame(4, false, {"e0"});  // an incremental frame, still inactive
    EXPECT_EQ(liveElements(), (std::set<std::string>{kPop + "/e0"}));

    setRootActive(true);
    drawFrame(5, false, {"e0"});
    EXPECT_EQ(pathOf(elementPrim(kPop + "/e0")), e0Prim) << "kept its prim";
    expectMovedBy(5, {"e0"});
    expectPoolSound();

    // The prims given back are handed out again.
    drawFrame(6, false, {"e0", "e5", "e6", "e7"});
    EXPECT_EQ(updater->cacheFor(kPop)->getCapacity(), 5);  // grown once, for e7
    drawFrame(7, false, {"e0", "e5", "e6", "e7"});
    expectMovedBy(7, {"e0", "e5", "e6", "e7"});
    expectPoolSound();
}

TEST_F(PoolRecovery, PopulationsAddedWhileTheRootIsInactiveGetTheirPoolOnceItIsBack) {
    setRootActive(false);
    PopulationInfo info;
    info.assets = {"a.usd"};
    info.cacheSize = 2;
    populations["/World/Late"] = info;
    {
        LogCapture quiet;
        EXPECT_FALSE(updater->prepareCache(populations));
    }
    EXPECT_FALSE(updater->cacheFor("/World/Late"));

    setRootActive(true);
    EXPECT_TRUE(updater->takeOutageEnded());
    EXPECT_TRUE(updater->prepareCache(populations));
    apply("/World/Late/e0", "position", kMoved, 1, "/World/Late");
    const pxr::UsdPrim shown = usdPrim(pathOf(elementPrim("/World/Late/e0")));
    ASSERT_TRUE(shown.IsValid());
    // Its pool prim refers to a prototype that refers to the asset.
    const auto refs = authoredReferences(shown);
    ASSERT_EQ(refs.size(), 1u);
    const auto prototypeRefs = authoredReferences(usdPrim(refs[0].GetPrimPath().GetString()));
    ASSERT_EQ(prototypeRefs.size(), 1u);
    EXPECT_EQ(prototypeRefs[0].GetAssetPath(), "a.usd");
}

class SessionEnd : public SceneFixture {};

TEST_F(SessionEnd, RemovingTheSessionRemovesEveryPrimItMadeAndNothingElse) {
    addPopulation("/World/Crowd", {"cube"}, 0);
    addPopulation(kPop, {"cube"}, 2);
    stage->DefinePrim(SdfPath("/World/Crowd/Mine"));  // the user's own, used as an element
    for (const char* element :
         {"/World/Crowd/Mine", "/World/Crowd/u1", "/World/Crowd/u2", "/World/Crowd/Hidden/u3"}) {
        apply(element, "position", kMoved, 1, "/World/Crowd");
    }
    apply(kPop + "/p1", "position", kMoved, 1);
    // u2 leaves the model; the user then makes a prim of their own at its path.
    remove("/World/Crowd/u2");
    ASSERT_FALSE(usdPrim("/World/Crowd/u2").IsValid());
    stage->DefinePrim(SdfPath("/World/Crowd/u2"));
    usdPrim("/World/Crowd/Hidden").SetActive(false);  // u3 is out of reach

    connector->removeSessionPrim();  // what stopping the session does
    usdPrim("/World/Crowd/Hidden").SetActive(true);
    struct Case {
        const char* path;
        bool stays;
    };
    for (const Case c : {Case{"/World/Crowd/Mine", true}, Case{"/World/Crowd/u1", false},
                         Case{"/World/Crowd/u2", true}, Case{"/World/Crowd/Hidden/u3", false},
                         Case{"/World/QV_Session", false}}) {
        EXPECT_EQ(usdPrim(c.path).IsValid(), c.stays) << c.path;
    }
}

TEST_F(SessionEnd, TheSessionRootGoesAlsoBelowAnInactiveWorld) {
    addPopulation(kPop, {"cube"}, 2);
    apply(kPop + "/p1", "position", kMoved, 1);
    usdPrim("/World").SetActive(false);
    connector->removeSessionPrim();
    usdPrim("/World").SetActive(true);
    EXPECT_FALSE(usdPrim(UsdHelper::sessionPrimPath).IsValid());
}

class RepeatedFaults : public SceneFixture {
  protected:
    // The log of a few frames of the same items.
    template <typename Items>
    std::string logOfFrames(int first, int last, Items items) {
        LogCapture capture(LogCapture::kStandardOutput | LogCapture::kStandardError);
        for (int frame = first; frame <= last; ++frame) {
            updater->postDelayedUpdates();
            items(frame);
        }
        capture.stop();
        return capture.text();
    }
};

TEST_F(RepeatedFaults, AnElementWhosePrimCannotBeMadeIsReportedOnceUntilRetired) {
    addPopulation("/World/Loose", {"cube"}, 0);
    stage->DefinePrim(SdfPath("/World/Loose/Off"));
    usdPrim("/World/Loose/Off").SetActive(false);
    struct Case {
        std::string element;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"/World/Loose/Off/e0", "below an inactive prim"},
        {"/World/Loose/Off/e1", "below an inactive prim"},
    };
    const auto items = [&](int frame) {
        for (const Case& c : cases) {
            apply(c.element, "position", kMoved, frame, "/World/Loose");
            apply(c.element, "qv:color", "(1,0,0)", frame, "/World/Loose");
        }
    };
    std::string log = logOfFrames(1, 3, items);
    for (const Case& c : cases) {
        EXPECT_EQ(LogCapture::occurrences(log, c.element), 1u) << log;
    }
    EXPECT_EQ(LogCapture::occurrences(log, cases[0].why), 2u) << log;
    EXPECT_EQ(updater->faultyElementCount(), 2u);

    // Retired (a removal item, or a full frame without it): reported again when it comes back.
    remove(cases[0].element);
    updater->clearDelayedUpdates();
    apply(cases[1].element, "position", kMoved, 4, "/World/Loose");
    updater->removeUnusedElements(4);
    EXPECT_EQ(updater->faultyElementCount(), 1u);
    log = logOfFrames(5, 6, items);
    EXPECT_EQ(LogCapture::occurrences(log, cases[0].element), 1u) << log;
    EXPECT_EQ(LogCapture::occurrences(log, cases[1].element), 0u) << log;

    // Once its prim can be made the fault is over; should it come back, it is said again.
    usdPrim("/World/Loose/Off").SetActive(true);
    log = logOfFrames(7, 7, items);
    EXPECT_TRUE(usdPrim(cases[1].element).IsValid());
    updater->clearDelayedUpdates();
    remove(cases[1].element);
    usdPrim("/World/Loose/Off").SetActive(false);
    log = logOfFrames(8, 9, items);
    EXPECT_EQ(LogCapture::occurrences(log, cases[1].element), 1u) << log;
}

TEST_F(RepeatedFaults, AMissingAttributeIsReportedOncePerPopulationAndAttributeThenCounted) {
    addPopulation(kPop, {"cube"}, 4);
    const auto items = [&](int frame) {
        for (const char* element : {"/World/Pop/e1", "/World/Pop/e2"}) {
            apply(element, "qv:color", "(1,0,0)", frame);
            apply(element, "qv:size", "2", frame);
        }
        apply("/World/Pop/e1", "qv:missing", "1", frame, kPop, "/Body");
    };
    const std::string body = pathOf(getOrCreate("/World/Pop/e1", 1).prim) + "/Body";
    stage->OverridePrim(SdfPath(body));
    std::string log = logOfFrames(1, 4, items);
    EXPECT_EQ(LogCapture::occurrences(log, "Attribute was not found: qv:color\n"), 1u) << log;
    EXPECT_EQ(LogCapture::occurrences(log, "Attribute was not found: qv:size\n"), 1u) << log;
    EXPECT_EQ(LogCapture::occurrences(log, "Attribute was not found: qv:missing\n"), 1u) << log;
    EXPECT_EQ(updater->faultyElementCount(), 0u) << "counted per population, not per element";

    // The attribute turns up on e1's prim: written, and the fault is over.
    const std::string e1Prim = pathOf(elementPrim("/World/Pop/e1"));
    authorAttribute(e1Prim, "qv:size", SdfValueTypeNames->Float);
    log = logOfFrames(5, 5, items);
    float size = 0;
    ASSERT_TRUE(runtimePrim(e1Prim).GetAttribute(usdrt::TfToken("qv:size")).Get(&size));
    EXPECT_EQ(size, 2.0f);
    EXPECT_EQ(LogCapture::occurrences(log, "Attribute was not found: qv:size"), 0u) << log;

    // e2 is retired and shown again, by another prim: the misses go on being counted, and the
    // tenth is said with its count.
    remove("/World/Pop/e2");
    log = logOfFrames(6, 8, items);
    EXPECT_EQ(LogCapture::occurrences(
                  log, "Attribute was not found: qv:size\n(10 times on /World/Pop so far)"),
              1u)
        << log;
    EXPECT_EQ(LogCapture::occurrences(log, "Attribute was not found"), 1u) << log;

    // Nothing is remembered for elements that are gone.
    remove("/World/Pop/e1");
    remove("/World/Pop/e2");
    EXPECT_EQ(updater->faultyElementCount(), 0u);
}

}  // namespace
