// Frames as the drawing step applies them (the simulator's document through the parser, then
// applyFrame), where the stage or the simulator's texts make it hard: items below new elements,
// the session root off or removed, ids that are not prim names, faults that repeat across many
// elements, texts that would forge log lines, and memory that input could grow.
#include "SceneFixture.h"

#include <quorvel/connector/FrameParser.h>
#include <quorvel/connector/UsdHelper.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FabricTokens.h"

using namespace scene_test;

namespace {

const std::string kPop = "/World/Pop/";

std::string quoted(const std::string& text) {
    return '"' + text + '"';
}

// One population entry of a frame document: its ids, and for each (id, path, field, value)
// an attribute.
struct Entry {
    std::string id;
    std::string path;
    std::string field;
    std::string value;
};

std::string entries(const std::vector<Entry>& list) {
    std::string text;
    for (const Entry& e : list) {
        text += std::string(text.empty() ? "" : ", ") + "{\"id\": " + quoted(e.id) +
                ", \"path\": " + quoted(e.path) + ", \"fieldName\": " + quoted(e.field) +
                ", \"value\": " + quoted(e.value) + "}";
    }
    return "[" + text + "]";
}

std::string population(const std::string& path, const std::vector<std::string>& ids,
                       const std::vector<Entry>& attributes,
                       const std::vector<Entry>& variants = {}) {
    std::string idList;
    for (const std::string& id : ids) {
        idList += std::string(idList.empty() ? "" : ", ") + quoted(id);
    }
    return "{\"path\": " + quoted(path) + ", \"ids\": [" + idList +
           "], \"attributes\": " + entries(attributes) + ", \"variants\": " + entries(variants) +
           "}";
}

std::string moved(int x) {
    return "MTX:1,0,0,0,0,1,0,0,0,0,1,0," + std::to_string(x) + ",0,0,1";
}

class LivePath : public SceneFixture {
  protected:
    void SetUp() override {
        SceneFixture::SetUp();
        stage->DefinePrim(SdfPath("/World"), TfToken("Xform"));
    }

    // The shape pool prims reference, with a prim below it and a variant set on that prim. The
    // USD stand-in composes no references: there the pool prims get their own copy.
    void authorShape() {
        for (const std::string& path : {std::string("/cube")}) {
            stage->DefinePrim(SdfPath(path), TfToken("Xform"));
            authorBody(path);
        }
    }
    void authorBody(const std::string& path) {
        const pxr::UsdPrim body = stage->DefinePrim(SdfPath(path + "/Body"), TfToken("Xform"));
        body.CreateAttribute(TfToken("qv:count"), SdfValueTypeNames->Int).Set(0);
        UsdVariantSet look = body.GetVariantSets().AddVariantSet("look");
        look.AddVariant("plain");
        look.AddVariant("striped");
        look.SetVariantSelection("plain");
    }
    void copyShapeIntoPoolPrims() {
#ifndef PXR_VERSION
        for (const pxr::UsdPrim& child : usdPrim(UsdHelper::sessionPrimPath).GetAllChildren()) {
            const bool active = child.IsActive();
            pxr::UsdPrim prim = child;
            prim.SetActive(true);  // below an inactive prim nothing can be authored
            authorBody(child.GetPath().GetString());
            usdPrim(child.GetPath().GetString()).SetActive(active);
        }
#endif
    }

    // A frame as the drawing step draws it, with what the session core does after it.
    void draw(const std::string& populations, bool full = false,
              const std::string& statics = "[]") {
        const std::string document = "{\"id\": " + std::to_string(_nextId) +
                                     ", \"fullFrame\": " + (full ? "true" : "false") +
                                     ", \"staticsAttributes\": " + statics +
                                     ", \"staticsVariants\": [], \"populations\": [" + populations +
                                     "]}";
        const FrameQueueItem::Ptr frame =
            FrameParser::parseFrame(document, sessionElements, &known, &unknown);
        ASSERT_TRUE(frame);
        if (frame->isFull) {
            updater->clearDelayedUpdates();
        } else {
            updater->postDelayedUpdates();
        }
        updater->applyFrame(*frame, _nextId++);
        if (updater->takeOutageEnded()) {
            updater->prepareCache(populations_());
            fullFrameAsked = true;
        }
    }
    // The same over as many passes as it takes when each pass has no time left, as the drawing
    // step goes on with a frame too large for one pass; the number of passes.
    int drawInPieces(const std::string& populations, bool full = false) {
        const std::string document = "{\"id\": " + std::to_string(_nextId) +
                                     ", \"fullFrame\": " + (full ? "true" : "false") +
                                     ", \"staticsAttributes\": [], \"staticsVariants\": [], "
                                     "\"populations\": [" +
                                     populations + "]}";
        const FrameQueueItem::Ptr frame =
            FrameParser::parseFrame(document, sessionElements, &known, &unknown);
        EXPECT_TRUE(frame);
        if (!frame) {
            return 0;
        }
        const auto noTimeLeft = std::chrono::steady_clock::time_point::min();
        if (frame->isFull) {
            updater->clearDelayedUpdates();
        } else {
            updater->postDelayedUpdates(noTimeLeft);
        }
        size_t next = 0;
        int passes = 1;
        while (!updater->applyFrame(*frame, _nextId, next, noTimeLeft) && passes < 100000) {
            ++passes;
        }
        ++_nextId;
        return passes;
    }
    // Passes without a frame, each with no time left, until nothing waits any more.
    void settleInPieces() {
        for (int pass = 0;
             pass < 10000 && (updater->activationsQueued() || !updater->delayedUpdates().empty());
             ++pass) {
            updater->postDelayedUpdates(std::chrono::steady_clock::time_point::min());
            updater->authorActivations();
        }
    }
    void addPopulations(const std::map<std::string, int>& cacheSizes) {
        for (const auto& [path, size] : cacheSizes) {
            PopulationInfo info;
            info.assets = {"cube"};
            info.cacheSize = size;
            populations[path] = info;
            known.insert(path);
        }
        updater->prepareCache(populations);
    }
    const std::map<std::string, PopulationInfo>& populations_() const {
        return populations;
    }

    usdrt::UsdPrim shownBy(const std::string& element) const {
        return elementPrim(element);
    }
    int bodyCount(const std::string& element) const {
        int value = -1;
        runtimePrim(pathOf(shownBy(element)) + "/Body")
            .GetAttribute(usdrt::TfToken("qv:count"))
            .Get(&value);
        return value;
    }
    double x(const std::string& element) const {
        GfMatrix4d matrix(0.0);
        return worldMatrix(shownBy(element), matrix) ? matrix[3][0] : -1.0;
    }

    std::map<std::string, std::set<std::string>> sessionElements;
    std::set<std::string> known;
    std::set<std::string> unknown;
    bool fullFrameAsked = false;
    int _nextId = 1;
};

TEST_F(LivePath, ValuesAndVariantsBelowANewElementLandWithItsOtherValues) {
    authorShape();
    addPopulations({{kPop, 2}});
    copyShapeIntoPoolPrims();
    const std::vector<Entry> values = {{"t1", "", "position", moved(5)},
                                       {"t1", "/Body", "qv:count", "7"}};
    const std::vector<Entry> looks = {{"t1", "/Body", "look", "striped"}};
    LogCapture output(LogCapture::kStandardOutput | LogCapture::kStandardError);
    draw(population(kPop, {"t1"}, values, looks), true);
    // The next frame repeats nothing: what the first one said has to have been kept.
    draw(population(kPop, {"t1"}, {}));
    const std::string body = pathOf(shownBy(kPop + "t1")) + "/Body";
    EXPECT_EQ(x(kPop + "t1"), 5.0);
    EXPECT_EQ(bodyCount(kPop + "t1"), 7) << output.text();
    EXPECT_EQ(usdPrim(body).GetVariantSet("look").GetVariantSelection(), "striped");
    EXPECT_EQ(output.count("Prim was not found"), 0u) << output.text();
}

TEST_F(LivePath, ValuesSentWhileTheSessionRootIsOffAreAskedForAgain) {
    addPopulations({{kPop, 2}});
    draw(population(kPop, {"t1"}, {{"t1", "", "position", moved(1)}}), true);
    draw(population(kPop, {"t1"}, {}));
    ASSERT_EQ(x(kPop + "t1"), 1.0);

    usdPrim(UsdHelper::sessionPrimPath).SetActive(false);
    draw(population(kPop, {"t1"}, {{"t1", "", "position", moved(2)}}));
    usdPrim(UsdHelper::sessionPrimPath).SetActive(true);
    draw(population(kPop, {"t1"}, {}));
    EXPECT_TRUE(fullFrameAsked) << "the move to 2 was missed and is said by no later frame";
}

TEST_F(LivePath, ARemovedSessionRootOrWorldIsMadeAgainAndAFullFrameAsked) {
    for (const std::string& removed :
         {std::string(UsdHelper::sessionPrimPath), std::string("/World")}) {
        SCOPED_TRACE(removed);
        addPopulations({{kPop, 2}, {"/World/Free/", 0}});
        draw(population(kPop, {"t1"}, {{"t1", "", "position", moved(1)}}) + ", " +
                 population("/World/Free/", {"f1"}, {{"f1", "", "position", moved(3)}}),
             true);
        LogCapture output(LogCapture::kStandardOutput | LogCapture::kStandardError);
        stage->RemovePrim(SdfPath(removed));
        fullFrameAsked = false;
        draw(population(kPop, {"t1"}, {}) + ", " + population("/World/Free/", {"f1"}, {}));
        EXPECT_TRUE(fullFrameAsked);
        EXPECT_TRUE(usdPrim(UsdHelper::sessionPrimPath).IsValid());
        draw(population(kPop, {"t1"}, {{"t1", "", "position", moved(1)}}) + ", " +
                 population("/World/Free/", {"f1"}, {{"f1", "", "position", moved(3)}}),
             true);
        draw(population(kPop, {"t1"}, {}) + ", " + population("/World/Free/", {"f1"}, {}));
        EXPECT_EQ(x(kPop + "t1"), 1.0);
        EXPECT_EQ(x("/World/Free/f1"), 3.0);
        EXPECT_TRUE(usdPrim("/World/Free/f1").IsActive());
        EXPECT_EQ(output.count("was removed from the stage"), 1u) << output.text();
        expectRecordsConsistent();
    }
}

TEST_F(LivePath, IdsThatAreNotPrimNamesReachNoStageCallAndAreReportedOnce) {
    addPopulations({{kPop, 2}, {"/World/Free/", 0}});
    stage->DefinePrim(SdfPath("/World/Static"), TfToken("Xform"));
    LogCapture output(LogCapture::kStandardOutput | LogCapture::kStandardError);
    for (int frame = 0; frame < 3; ++frame) {
        std::string populations;
        for (const std::string id : {"a.b", "c{v=x}", "d.e:f", "g[0]"}) {
            populations +=
                population("/World/Free/", {id}, {{id, "", "position", moved(1)}}) + ", ";
        }
        const std::string statics =
            R"([{"path": "/", "fieldName": "qv:x", "value": "1"},)"
            R"({"path": "/World/Static.qv:x", "fieldName": "a", "value": "1"}])";
        // A pooled element's id is only a key: its pool prim shows it.
        draw(populations + population(kPop, {"a.b"}, {{"a.b", "", "position", moved(4)}}),
             frame == 0, statics);
    }
    output.stop();
    const std::string text = output.text();
    EXPECT_EQ(text.find("Coding Error"), std::string::npos) << text;
    EXPECT_EQ(LogCapture::occurrences(text, "not a valid absolute prim path (further"), 2u) << text;
    EXPECT_TRUE(usdPrim("/World/Free").IsValid() == false) << "nothing made for the bad ids";
    EXPECT_EQ(updater->allPrims().size(), 1u);
    EXPECT_EQ(x(kPop + "a.b"), 4.0);
}

TEST_F(LivePath, FaultsThatRepeatAcrossElementsAreSaidOncePerPopulationWithCounts) {
    addPopulations({{kPop, 4}});
    LogCapture output(LogCapture::kStandardOutput | LogCapture::kStandardError);
    // 50 new elements a frame, each lacking "qv:missing", each retired by the next frame.
    for (int frame = 0; frame < 20; ++frame) {
        std::vector<std::string> ids;
        std::vector<Entry> values;
        for (int i = 0; i < 50; ++i) {
            ids.push_back("e" + std::to_string(frame * 50 + i));
            values.push_back({ids.back(), "", "qv:missing", "1"});
        }
        draw(population(kPop, ids, values), frame == 0);
    }
    output.stop();
    const std::string text = output.text();
    // 950 misses (the last frame's are still held back): the first, the 10th and the 100th.
    EXPECT_EQ(LogCapture::occurrences(text, "Attribute was not found: qv:missing"), 3u)
        << text.substr(0, 2000);
    EXPECT_EQ(LogCapture::occurrences(text, "(100 times on /World/Pop/ so far)"), 1u);
}

TEST_F(LivePath, TextFromTheSimulatorCannotForgeLogLines) {
    addPopulations({{kPop, 2}});
    const std::string forged = "qv:x\\n[2026-01-01 00:00:00][ERROR][main:1] forged\\u001b[2J";
    LogCapture output(LogCapture::kStandardOutput | LogCapture::kStandardError);
    draw(population(kPop, {"t1"}, {{"t1", "", forged, "1"}}), true);
    draw(population(kPop, {"t1"}, {{"t1", "", forged, "2"}}));
    output.stop();
    const std::string text = output.text();
    EXPECT_EQ(LogCapture::occurrences(text, "\n[2026-01-01"), 0u) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_NE(text.find("qv:x\\x0a[2026-01-01 00:00:00][ERROR][main:1] forged\\x1b[2J"),
              std::string::npos)
        << text;
}

TEST_F(LivePath, MemoryStaysBoundedWhileIdsChurnAndNamesChange) {
    addPopulations({{kPop, 8}, {"/World/Free/", 0}});
    LogCapture output(LogCapture::kStandardOutput | LogCapture::kStandardError);
    size_t recordsAfterWarmUp = 0;
    size_t tokensAfterWarmUp = 0;
    for (int frame = 0; frame < 300; ++frame) {
        // Ten elements live at a time, each for a few frames; every frame names new prims below
        // them and a new attribute, and writes a new text to a token attribute.
        std::vector<std::string> ids;
        std::vector<Entry> values;
        for (int i = 0; i < 10; ++i) {
            const std::string id = "e" + std::to_string(frame / 3 * 10 + i);
            ids.push_back(id);
            const std::string n = std::to_string(frame);
            values.push_back({id, "/Part" + n, "qv:count", n});
            values.push_back({id, "", "qv:attr" + n, n});
            values.push_back({id, "", "visibility", "v" + n});
        }
        draw(population(kPop, ids, values) + ", " +
                 population("/World/Free/", {"f" + std::to_string(frame)},
                            {{"f" + std::to_string(frame), "", "position", moved(frame)}}) +
                 ", " +
                 population("/World/Gone" + std::to_string(frame) + "/", {"x"},
                            {{"x", "", "position", moved(1)}}),
             frame % 50 == 0);
        const size_t records = updater->allPrims().size() + updater->allPrimVersions().size() +
                               updater->delayedUpdates().size() + updater->faultCount() +
                               sessionElements.size();
        const size_t tokens = qvtest::liveFabricTokenCount().value_or(0);
        if (frame == 30) {
            recordsAfterWarmUp = records;
            tokensAfterWarmUp = tokens;
        }
        if (frame > 30) {
            ASSERT_LE(records, recordsAfterWarmUp + 20) << "frame " << frame;
            ASSERT_LE(tokens, tokensAfterWarmUp + 40) << "frame " << frame;
        }
    }
    EXPECT_LE(updater->faultCount(), 10u * ElementFaults::kMaxFaultsPerElement);
    EXPECT_EQ(sessionElements.count("/World/Gone5/"), 0u);
    EXPECT_EQ(unknown.size(), 300u);
}

TEST_F(LivePath, APoolPrimRetiredAndTakenAgainBeforeItWasHiddenIsNeverHidden) {
    addPopulations({{kPop, 1}});
    updater->setActivationBudget(std::chrono::microseconds(1), 1);
    draw(population(kPop, {"a"}, {{"a", "", "position", moved(1)}}), true);
    updater->postDelayedUpdates();
    const std::string prim = pathOf(shownBy(kPop + "a"));
    ASSERT_TRUE(usdPrim(prim).IsActive());
    ASSERT_FALSE(updater->activationsQueued());
    // One frame retires "a" and brings "b", which takes the pool's one prim back. Its hiding and
    // showing undo each other: with one change authored per pass, the prim would otherwise be
    // hidden now and "b" wait a pass to be shown.
    draw(population(kPop, {"b"}, {{"b", "", "position", moved(2)}}));
    EXPECT_EQ(pathOf(shownBy(kPop + "b")), prim);
    EXPECT_TRUE(usdPrim(prim).IsActive());
    updater->postDelayedUpdates();
    EXPECT_EQ(x(kPop + "b"), 2.0);
    EXPECT_TRUE(usdPrim(prim).IsActive());
    expectRecordsConsistent();
}

TEST_F(LivePath, ALargeTurnoverIsShownABudgetsWorthAPassEachElementWithItsValues) {
    addPopulations({{kPop, 50}});
    updater->setActivationBudget(std::chrono::microseconds(1), 10);
    const auto everyone = [](int first, int x) {
        std::vector<std::string> ids;
        std::vector<Entry> values;
        for (int i = first; i < first + 40; ++i) {
            ids.push_back("e" + std::to_string(i));
            values.push_back({ids.back(), "", "position", moved(x)});
        }
        return population(kPop, ids, values);
    };
    const auto shown = [&] {
        size_t active = 0;
        for (const pxr::UsdPrim& child : usdPrim(UsdHelper::sessionPrimPath).GetAllChildren()) {
            active += child.IsActive() ? 1 : 0;
        }
        return active;
    };
    draw(everyone(0, 1), true);
    EXPECT_EQ(shown(), 10u);
    EXPECT_TRUE(updater->activationsQueued());
    // Passes without a frame, as the drawing step makes them; a frame comes in the middle that
    // moves everyone, and one that replaces half of the population.
    int passes = 0;
    for (; passes < 40 && (updater->activationsQueued() || !updater->delayedUpdates().empty());
         ++passes) {
        if (passes == 1) {
            draw(everyone(0, 2));
        } else if (passes == 2) {
            draw(everyone(20, 3));
        } else {
            updater->postDelayedUpdates();
            updater->authorActivations();
        }
        EXPECT_LE(shown(), 60u);
    }
    EXPECT_GE(passes, 5);
    EXPECT_EQ(shown(), 40u);
    for (int i = 20; i < 60; ++i) {
        EXPECT_EQ(x(kPop + "e" + std::to_string(i)), 3.0) << i;
        EXPECT_TRUE(usdPrim(pathOf(shownBy(kPop + "e" + std::to_string(i)))).IsActive()) << i;
    }
    expectRecordsConsistent();
}

TEST_F(LivePath, FramesAppliedOverManyPassesEndAsTheyWouldAppliedWhole) {
    authorShape();
    addPopulations({{kPop, 300}});
    copyShapeIntoPoolPrims();
    updater->setActivationBudget(std::chrono::microseconds(0), 16);
    // Each element: its position, a value and a variant below it; `count` tells frames apart.
    const auto frame = [](int first, int last, int x, int count) {
        std::vector<std::string> ids;
        std::vector<Entry> values;
        std::vector<Entry> looks;
        for (int i = first; i < last; ++i) {
            ids.push_back("e" + std::to_string(i));
            values.push_back({ids.back(), "", "position", moved(x)});
            values.push_back({ids.back(), "/Body", "qv:count", std::to_string(count + i)});
            looks.push_back({ids.back(), "/Body", "look", i % 2 ? "striped" : "plain"});
        }
        return population(kPop, ids, values, looks);
    };
    EXPECT_GT(drawInPieces(frame(0, 200, 1, 1000), true), 10);
    // 50 leave, 50 come, everyone moves, while the first ones still wait to be shown.
    EXPECT_GT(drawInPieces(frame(50, 250, 2, 2000)), 10);
    settleInPieces();
    // A full frame that leaves out another 50: they are retired.
    EXPECT_GT(drawInPieces(frame(100, 250, 3, 3000), true), 10);
    settleInPieces();
    size_t active = 0;
    for (const pxr::UsdPrim& child : usdPrim(UsdHelper::sessionPrimPath).GetAllChildren()) {
        active += child.IsActive() ? 1 : 0;
    }
    EXPECT_EQ(active, 150u);
    EXPECT_EQ(updater->allPrims().size(), 150u);
    for (int i = 100; i < 250; ++i) {
        const std::string element = kPop + "e" + std::to_string(i);
        ASSERT_TRUE(shownBy(element).IsValid()) << element;
        EXPECT_EQ(x(element), 3.0) << element;
        EXPECT_EQ(bodyCount(element), 3000 + i) << element;
        EXPECT_EQ(
            usdPrim(pathOf(shownBy(element)) + "/Body").GetVariantSet("look").GetVariantSelection(),
            i % 2 ? "striped" : "plain")
            << element;
    }
    expectRecordsConsistent();
}

TEST_F(LivePath, APoolLargerThanWhatIsMadeAtOnceIsMadeAsNeededAndAheadWithoutGrowing) {
    // More owed than one growth step makes.
    const int size = OmniverseSceneUpdater::kPoolPrimsMadeAtOnce + 3 * PrimPools::Pool::kMaxBatch;
    addPopulations({{kPop, size}});
    const auto poolPrims = [&] {
        size_t count = 0;
        for (const pxr::UsdPrim& child : usdPrim(UsdHelper::sessionPrimPath).GetAllChildren()) {
            count += child.IsValid() ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(poolPrims(), static_cast<size_t>(OmniverseSceneUpdater::kPoolPrimsMadeAtOnce));
    // A frame that needs more prims than were made takes the owed ones first.
    std::vector<std::string> ids;
    std::vector<Entry> values;
    for (int i = 0; i < OmniverseSceneUpdater::kPoolPrimsMadeAtOnce + 10; ++i) {
        ids.push_back("e" + std::to_string(i));
        values.push_back({ids.back(), "", "position", moved(i)});
    }
    EXPECT_GT(drawInPieces(population(kPop, ids, values), true), 1);
    settleInPieces();
    const PrimPools::Pool::Ptr pool = updater->cacheFor(kPop);
    EXPECT_EQ(pool->getCapacity(), size);
    EXPECT_EQ(poolPrims() - ids.size(), pool->available());
    EXPECT_GT(pool->owed(), 0);
    // Passes with time left make the rest, and no more.
    EXPECT_FALSE(
        updater->makeOwedPoolPrims(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(poolPrims(), static_cast<size_t>(size));
    EXPECT_EQ(pool->getCapacity(), size);
    EXPECT_EQ(pool->owed(), 0);
    EXPECT_FALSE(updater->makeOwedPoolPrims(std::chrono::steady_clock::time_point::max()));
    for (int i : {0, 777, OmniverseSceneUpdater::kPoolPrimsMadeAtOnce + 9}) {
        const std::string element = kPop + "e" + std::to_string(i);
        EXPECT_EQ(x(element), static_cast<double>(i)) << element;
        EXPECT_TRUE(usdPrim(pathOf(shownBy(element))).IsActive()) << element;
    }
    expectRecordsConsistent();
}

TEST_F(LivePath, ParentsMadeForUnpooledElementsGoWithThem) {
    addPopulations({{"/Deep/Er/", 0}});
    draw(population("/Deep/Er/", {"a", "b"},
                    {{"a", "", "position", moved(1)}, {"b", "", "position", moved(2)}}),
         true);
    ASSERT_TRUE(usdPrim("/Deep/Er/a").IsValid());
    draw(population("/Deep/Er/", {"b"}, {}));
    EXPECT_TRUE(usdPrim("/Deep/Er").IsValid()) << "b still lives there";
    draw(population("/Deep/Er/", {}, {}));
    EXPECT_FALSE(usdPrim("/Deep").IsValid());

    // Stopping removes them too, but not what someone else put there meanwhile.
    draw(population("/Deep/Er/", {"c"}, {{"c", "", "position", moved(1)}}));
    stage->DefinePrim(SdfPath("/Deep/Mine"));
    draw(population("/Deep/Er/", {"c", "d"}, {{"d", "", "position", moved(1)}}));
    ASSERT_TRUE(usdPrim("/Deep/Er/d").IsValid());
    connector->removeSessionPrim();
    EXPECT_FALSE(usdPrim("/Deep/Er").IsValid());
    EXPECT_TRUE(usdPrim("/Deep/Mine").IsValid());
}

}  // namespace
