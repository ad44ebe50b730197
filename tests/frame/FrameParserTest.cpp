/*
 * Tests FrameParser's two entry points: parseSceneParams returns the scene path and fills
 * population infos, and parseFrame turns a frame document into ordered attribute and variant items
 * while rewriting the caller's per-population id sets. Helpers build frame documents as text and
 * flatten items into five owned strings, so whole lists compare and print. The cases pin down item
 * order, removal items for ids that vanish, NUL truncation, which inputs throw and what stored
 * state a failure leaves, shapes a JSON tree reader accepts, bounds on text and memory, and that
 * threads parse independently.
 */
#include <quorvel/connector/FrameParser.h>

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <exception>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace QuorvelOmniverseConnector {
namespace {

using Sessions = std::map<std::string, std::set<std::string>>;
using PopInfos = std::map<std::string, PopulationInfo>;

// An item as its five texts, so whole lists compare and print readably.
struct ItemText {
    // Each field is an owned std::string, so copies stay valid after the parsed frame is gone.
    std::string primPath, pathInsidePrim, populationPathGlobal, attribute, value;

    // std::tie compares all five fields in declaration order, which EXPECT_EQ on whole vectors
    // relies on.
    bool operator==(const ItemText& other) const {
        return std::tie(primPath, pathInsidePrim, populationPathGlobal, attribute, value) ==
               std::tie(other.primPath, other.pathInsidePrim, other.populationPathGlobal,
                        other.attribute, other.value);
    }
    // Prints the five fields quoted, so a failing list comparison shows exactly which element and
    // field differ.
    friend std::ostream& operator<<(std::ostream& out, const ItemText& item) {
        return out << "(\"" << item.primPath << "\", \"" << item.pathInsidePrim << "\", \""
                   << item.populationPathGlobal << "\", \"" << item.attribute << "\", \""
                   << item.value << "\")";
    }
};

// Copies each item's five fields into strings, keeping the sequence the parser produced.
std::vector<ItemText> texts(const std::vector<Item::Ptr>& items) {
    std::vector<ItemText> result;
    for (const Item::Ptr& item : items) {
        result.push_back({std::string(item->primPath), std::string(item->pathInsidePrim),
                          std::string(item->populationPathGlobal), std::string(item->attribute),
                          std::string(item->value)});
    }
    return result;
}

// The removal item for a vanished id sets only the prim path and the population: removal("/P/",
// "b") gives ("/P/b", "", "/P/", "", "").
ItemText removal(const std::string& population, const std::string& id) {
    return {population + id, "", population, "", ""};
}

// A frame document with empty statics around the given population entries.
std::string frameWith(const std::string& populations, long id = 7) {
    // frameWith("") yields {"id": 7, "fullFrame": false, "staticsAttributes": [],
    // "staticsVariants": [], "populations": []}, which the tests expect to parse into a frame with
    // no items.
    return "{\"id\": " + std::to_string(id) +
           ", \"fullFrame\": false, \"staticsAttributes\": [], \"staticsVariants\": [], "
           "\"populations\": [" +
           populations + "]}";
}

// A population entry that lists ids and carries no changes.
std::string population(const std::string& path, const std::string& ids) {
    // The ids text is pasted between the brackets as it stands, so callers pass quoted,
    // comma-separated JSON strings, or other JSON when testing refusal.
    return "{\"path\": \"" + path + "\", \"ids\": [" + ids +
           "], \"attributes\": [], \"variants\": []}";
}

// Equality over the three fields the tests check.
bool populationInfoEquals(const PopulationInfo& a, const PopulationInfo& b) {
    return a.assets == b.assets && a.instanceable == b.instanceable && a.cacheSize == b.cacheSize;
}

// ASSERT_ inside this void helper ends only the helper on failure; the calling test goes on to its
// next check.
void expectPopInfos(const PopInfos& actual, const PopInfos& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [name, info] : expected) {
        auto found = actual.find(name);
        ASSERT_NE(found, actual.end()) << name;
        EXPECT_TRUE(populationInfoEquals(found->second, info)) << name;
    }
}

// sessions persists between parse calls within one test, as parseFrame reads and rewrites it, so
// later frames see the ids earlier ones stored.
class FrameParserTest : public ::testing::Test {
  protected:
    FrameQueueItem::Ptr parse(const std::string& document) {
        return FrameParser::parseFrame(document, sessions);
    }

    Sessions sessions;
};

TEST_F(FrameParserTest, SceneParamsWorkedExample) {
    const std::string document = R"({"scenePath": "/Scenes/Plant.usd",
     "popAssets": [
       {"popName": "/World/Trucks/", "popAssets": ["./assets/truck.usd", ""],
        "instanceable": true, "popCacheSize": 50},
       {"popName": "/World/Pallets/", "popAssets": [],
        "instanceable": false, "popCacheSize": 0}]})";
    PopInfos popInfos;
    EXPECT_EQ(FrameParser::parseSceneParams(document, popInfos), "/Scenes/Plant.usd");
    // The empty asset path is dropped and the empty list stays empty, so /World/Pallets/ gets no
    // assets and cache size 0.
    expectPopInfos(popInfos, {{"/World/Pallets/", {{}, false, 0}},
                              {"/World/Trucks/", {{"./assets/truck.usd"}, true, 50}}});
}

TEST_F(FrameParserTest, FrameWorkedExample) {
    sessions["/World/Trucks/"] = {"t1", "t2"};
    const std::string document = R"({"id": 42, "fullFrame": false,
     "staticsAttributes": [{"path": "/World/Plant/Gate", "fieldName": "visibility", "value": "val1"}],
     "staticsVariants": [{"path": "/World/Plant/Lamp", "fieldName": "color", "value": "red"}],
     "populations": [
       {"path": "/World/Trucks/", "ids": ["t1", "t3", "/World/Plant/Forklift"],
        "attributes": [{"id": "t3", "path": "/Body", "fieldName": "color", "value": "val2"},
                       {"id": "/World/Plant/Forklift", "path": "", "fieldName": "speed", "value": "val3"}],
        "variants": [{"id": "t1", "path": "", "fieldName": "load", "value": "full"}]}]})";
    const std::string unchanged = document;

    FrameQueueItem::Ptr frame = parse(document);

    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->id, 42);
    EXPECT_FALSE(frame->isFull);
    // Trace: statics come first; /World/Trucks/ held {t1, t2} and lists t1, t3 and a path starting
    // with '/', so t2 gets a removal; t3 is relative and becomes /World/Trucks/t3, while the id
    // starting with '/' stays as given; both keep the population as populationPathGlobal.
    EXPECT_EQ(texts(frame->attrItems),
              (std::vector<ItemText>{
                  {"/World/Plant/Gate", "", "", "visibility", "val1"},
                  removal("/World/Trucks/", "t2"),
                  {"/World/Trucks/t3", "/Body", "/World/Trucks/", "color", "val2"},
                  {"/World/Plant/Forklift", "", "/World/Trucks/", "speed", "val3"},
              }));
    // Variant items follow the same order in their own list; removals appear only among attribute
    // items.
    EXPECT_EQ(texts(frame->variantItems),
              (std::vector<ItemText>{
                  {"/World/Plant/Lamp", "", "", "color", "red"},
                  {"/World/Trucks/t1", "", "/World/Trucks/", "load", "full"},
              }));
    // The id starting with '/' is not stored: the set becomes the relative ids listed, t1 and t3.
    EXPECT_EQ(sessions, (Sessions{{"/World/Trucks/", {"t1", "t3"}}}));
    // The parser must leave the caller's document text as it was.
    EXPECT_EQ(document, unchanged);
}

TEST_F(FrameParserTest, ItemsKeepStaticThenPerPopulationOrder) {
    sessions["/P/"] = {"gone"};
    sessions["/Q/"] = {"old"};
    const std::string document = R"({"id": 3, "fullFrame": true,
     "staticsAttributes": [{"path": "/S1", "fieldName": "a", "value": "1"},
                           {"path": "/S2", "fieldName": "b", "value": "2"}],
     "staticsVariants": [{"path": "/S3", "fieldName": "v", "value": "x"}],
     "populations": [
       {"path": "/P/", "ids": ["p"], "attributes": [{"id": "p", "path": "", "fieldName": "f", "value": "1"}],
        "variants": [{"id": "p", "path": "/In", "fieldName": "set", "value": "p1"}]},
       {"path": "/Q/", "ids": ["q"], "attributes": [{"id": "q", "path": "", "fieldName": "g", "value": "2"}],
        "variants": [{"id": "q", "path": "", "fieldName": "set", "value": "q1"}]}]})";

    FrameQueueItem::Ptr frame = parse(document);

    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->id, 3);
    EXPECT_TRUE(frame->isFull);
    // Each population's removals come directly before its own attribute items, not gathered ahead
    // of all populations.
    EXPECT_EQ(texts(frame->attrItems), (std::vector<ItemText>{
                                           {"/S1", "", "", "a", "1"},
                                           {"/S2", "", "", "b", "2"},
                                           removal("/P/", "gone"),
                                           {"/P/p", "", "/P/", "f", "1"},
                                           removal("/Q/", "old"),
                                           {"/Q/q", "", "/Q/", "g", "2"},
                                       }));
    EXPECT_EQ(texts(frame->variantItems), (std::vector<ItemText>{
                                              {"/S3", "", "", "v", "x"},
                                              {"/P/p", "/In", "/P/", "set", "p1"},
                                              {"/Q/q", "", "/Q/", "set", "q1"},
                                          }));
}

TEST_F(FrameParserTest, NoFrameIdNeedsOnlyABooleanFullFrame) {
    sessions["/P/"] = {"a"};
    const Sessions before = sessions;
    // An id of -1 yields no frame whatever the rest holds, even a populations value that is not an
    // array, and leaves every stored id set as it was.
    EXPECT_EQ(parse(R"({"id": -1, "fullFrame": false})"), nullptr);
    EXPECT_EQ(parse(R"({"id": -1, "fullFrame": true, "populations": 5})"), nullptr);
    EXPECT_EQ(
        parse(R"({"id": -1, "fullFrame": false, "populations": [)" + population("/P/", "") + "]}"),
        nullptr);
    EXPECT_EQ(sessions, before);
    // fullFrame is still read: missing or not a boolean, it throws even with id -1.
    EXPECT_THROW(parse(R"({"id": -1})"), std::exception);
    EXPECT_THROW(parse(R"({"id": -1, "fullFrame": 0})"), std::exception);
}

TEST_F(FrameParserTest, EmptyFrameHasNoItemsAndKeepsSessions) {
    sessions["/P/"] = {"a"};
    // frameWith's default id 7 must come back as the frame's id.
    FrameQueueItem::Ptr frame = parse(frameWith(""));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->id, 7);
    EXPECT_TRUE(frame->attrItems.empty());
    EXPECT_TRUE(frame->variantItems.empty());
    // An empty populations list changes nothing stored, unlike a listed population with no ids.
    EXPECT_EQ(sessions, (Sessions{{"/P/", {"a"}}}));
}

// How the ids listed by a population turn into removal items and the stored set.
struct RemovalCase {
    const char* name;
    Sessions before;
    std::string populations;  // population entries of one frame
    std::vector<ItemText> attrItems;
    Sessions after;
};

TEST_F(FrameParserTest, RemovalItemsAndStoredIds) {
    // Rules the cases pin: ids starting with '/' and empty ids are never stored, text from a NUL
    // on is cut off, duplicates collapse, removals come sorted by bytes ("10" before "9" because
    // '1' precedes '9'), and a population absent from the frame keeps its set.
    const std::vector<RemovalCase> cases = {
        {"first sighting stores the ids without removals",
         {},
         population("/P/", R"("a", "b")"),
         {},
         {{"/P/", {"a", "b"}}}},
        {"a dropped id yields one removal item",
         {{"/P/", {"a", "b", "c"}}},
         population("/P/", R"("c", "a")"),
         {removal("/P/", "b")},
         {{"/P/", {"a", "c"}}}},
        {"removals come in byte order, 10 before 9",
         {{"/P/", {"9", "10", "x"}}},
         population("/P/", R"("x")"),
         {removal("/P/", "10"), removal("/P/", "9")},
         {{"/P/", {"x"}}}},
        {"an unchanged id list yields nothing",
         {{"/P/", {"a", "b"}}},
         population("/P/", R"("b", "a")"),
         {},
         {{"/P/", {"a", "b"}}}},
        {"new ids beside kept ones",
         {{"/P/", {"b"}}},
         population("/P/", R"("a", "b", "c")"),
         {},
         {{"/P/", {"a", "b", "c"}}}},
        {"replaced ids of the same count",
         {{"/P/", {"a", "b"}}},
         population("/P/", R"("a", "c")"),
         {removal("/P/", "b")},
         {{"/P/", {"a", "c"}}}},
        {"static ids are never stored",
         {},
         population("/P/", R"("/World/Fixed", "a")"),
         {},
         {{"/P/", {"a"}}}},
        {"a static id cannot be removed",
         {{"/P/", {"a"}}},
         population("/P/", R"("/World/Fixed")"),
         {removal("/P/", "a")},
         {{"/P/", {}}}},
        {"empty ids are ignored", {}, population("/P/", R"("", "a", "")"), {}, {{"/P/", {"a"}}}},
        {"a repeated id is stored once",
         {},
         population("/P/", R"("a", "a")"),
         {},
         {{"/P/", {"a"}}}},
        {"an id counts up to its first NUL",
         {{"/P/", {"a"}}},
         population("/P/", R"("a\u0000tail", "b\u0000")"),
         {},
         {{"/P/", {"a", "b"}}}},
        {"an id made of a NUL alone is empty",
         {},
         population("/P/", R"("\u0000x")"),
         {},
         {{"/P/", {}}}},
        {"a population missing from the frame keeps its ids",
         {{"/P/", {"a"}}, {"/Q/", {"q"}}},
         population("/P/", R"("a")"),
         {},
         {{"/P/", {"a"}}, {"/Q/", {"q"}}}},
        {"populations with the same relative ids stay apart",
         {{"/P/", {"a", "b"}}, {"/Q/", {"a", "b"}}},
         population("/P/", R"("a")") + ", " + population("/Q/", R"("b")"),
         {removal("/P/", "b"), removal("/Q/", "a")},
         {{"/P/", {"a"}}, {"/Q/", {"b"}}}},
        {"an empty id list removes everything stored",
         {{"/P/", {"a", "b"}}},
         population("/P/", ""),
         {removal("/P/", "a"), removal("/P/", "b")},
         {{"/P/", {}}}},
    };
    // Each case starts from its own before state, and SCOPED_TRACE names the case in any failure
    // message.
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        sessions = c.before;
        // Every case's populations sit in a frameWith frame with empty statics, so only removal
        // items can appear among the attribute items.
        FrameQueueItem::Ptr frame = parse(frameWith(c.populations));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(texts(frame->attrItems), c.attrItems);
        EXPECT_TRUE(frame->variantItems.empty());
        EXPECT_EQ(sessions, c.after);
    }
}

TEST_F(FrameParserTest, DroppingManyElementsOfALongPathIsNotBounded) {
    // 2,000 ids under a 40,000-character path, then a small frame that lists none: 80 MB of
    // removal paths, past the bound on element items. Refusing it would keep the ids, and the
    // refusal, for every later frame of the population.
    const std::string longPath = "/" + std::string(40000, 'L') + "/";
    std::string ids = R"("e0")";
    for (int i = 1; i < 2000; ++i) {
        ids += ", \"e" + std::to_string(i) + "\"";
    }
    // The first frame stores e0 to e1999; it lists them with no attributes, so it has no items.
    ASSERT_NE(parse(frameWith(population(longPath, ids))), nullptr);
    FrameQueueItem::Ptr dropped = parse(frameWith(population(longPath, "")));
    ASSERT_NE(dropped, nullptr);
    // All 2,000 removals arrive, the first for e0 since "e0" sorts first by bytes.
    ASSERT_EQ(dropped->attrItems.size(), 2000u);
    EXPECT_EQ(dropped->attrItems.front()->primPath, longPath + "e0");
    // The population's set ends empty, not absent.
    EXPECT_EQ(sessions, (Sessions{{longPath, {}}}));
}

TEST_F(FrameParserTest, ReturningPopulationRemovesWhatItNoLongerLists) {
    // The return value is ignored: this call only stores a, b and c for /P/.
    parse(frameWith(population("/P/", R"("a", "b", "c")")));
    FrameQueueItem::Ptr without = parse(frameWith(population("/Q/", R"("z")")));
    ASSERT_NE(without, nullptr);
    // Leaving /P/ out of a frame yields no removals for it; its set waits for its return.
    EXPECT_TRUE(without->attrItems.empty());

    FrameQueueItem::Ptr back = parse(frameWith(population("/P/", R"("b")")));
    ASSERT_NE(back, nullptr);
    // Back with only b listed, /P/ is compared against the set stored two frames earlier.
    EXPECT_EQ(texts(back->attrItems),
              (std::vector<ItemText>{removal("/P/", "a"), removal("/P/", "c")}));

    // Exactly one removal per vanished id.
    FrameQueueItem::Ptr again = parse(frameWith(population("/P/", R"("b")")));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->attrItems.empty());
    // Though absent from the last two frames, /Q/ still holds z.
    EXPECT_EQ(sessions, (Sessions{{"/P/", {"b"}}, {"/Q/", {"z"}}}));
}

TEST_F(FrameParserTest, ElementPathsAndNulTruncation) {
    const std::string document = R"({"id": 1, "fullFrame": false,
     "staticsAttributes": [{"path": "/S\u0000hidden", "fieldName": "f\u0000x", "value": "v\u0000x"}],
     "staticsVariants": [],
     "populations": [
       {"path": "/P/\u0000x", "ids": [],
        "attributes": [{"id": "", "path": "", "fieldName": "f", "value": "1"},
                       {"id": "/Abs/Prim", "path": "/Child", "fieldName": "f", "value": "2"},
                       {"id": "rel", "path": "/In\u0000x", "fieldName": "f", "value": ""}],
        "variants": [{"id": "", "path": "", "fieldName": "set", "value": "v"}]}]})";

    FrameQueueItem::Ptr frame = parse(document);

    ASSERT_NE(frame, nullptr);
    // Trace: the static path is cut at its NUL to /S, as are its field and value; the population
    // path is cut to /P/; an empty id gives the population path itself as prim path; /Abs/Prim
    // starts with '/' and is used as is; rel becomes /P/rel with its inside path cut to /In.
    EXPECT_EQ(texts(frame->attrItems), (std::vector<ItemText>{
                                           {"/S", "", "", "f", "v"},
                                           {"/P/", "", "/P/", "f", "1"},
                                           {"/Abs/Prim", "/Child", "/P/", "f", "2"},
                                           {"/P/rel", "/In", "/P/", "f", ""},
                                       }));
    EXPECT_EQ(texts(frame->variantItems), (std::vector<ItemText>{{"/P/", "", "/P/", "set", "v"}}));
    // The population is stored under its cut path /P/ with an empty set, since it listed no ids.
    EXPECT_EQ(sessions, (Sessions{{"/P/", {}}}));
}

TEST_F(FrameParserTest, IdsOutsideThe32BitRangeSurvive) {
    // 9,000,000,000,000,000,000 exceeds 2^31 - 1 but stays under the signed 64-bit maximum of
    // about 9.22e18.
    FrameQueueItem::Ptr frame = parse(frameWith("", 9000000000000000000L));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->id, 9000000000000000000L);
}

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// A frame that fails to parse: the exception leaves, the frame is lost, and the populations
// whose ids were taken before the failure keep their new sets.
struct FrameFailure {
    const char* name;
    std::string document;
    Sessions after;           // from {"/P/": {"a", "b"}, "/Q/": {"q"}}
    std::string messagePart;  // expected inside what(), when the text is our own
};

TEST_F(FrameParserTest, FailuresThrowAndKeepWhatWasDone) {
    // Every case starts from these two sets; each case's after shows which of them changed.
    const Sessions before = {{"/P/", {"a", "b"}}, {"/Q/", {"q"}}};
    const std::string good = population("/P/", R"("a")");  // would remove b
    // 40 brackets open and close, far beyond the depth limit.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // 32 arrays inside the root object make 33 levels, one past the limit, and the populations
    // after them leave no trace in the stored sets.
    const std::string justTooDeep = std::string(32, '[') + std::string(32, ']');
    // A 160 KB document whose 2,000 items would each repeat a 40,000-character path: 80 MB of
    // element paths, past the bound (64 MiB, or 64 times the document when that is more).
    const std::string longPath = "/" + std::string(40000, 'L') + "/";
    // Each entry's id is x, relative, so every item's prim path would be the long path followed by
    // x.
    const std::string manyItems =
        repeated(R"({"id": "x", "path": "", "fieldName": "f", "value": "1"}, )", 1999) +
        R"({"id": "x", "path": "", "fieldName": "f", "value": "1"})";
    // Where the failure falls decides which sets changed: document-wide errors leave both as
    // before; a bad id or attribute value leaves earlier populations updated and later ones
    // untouched; a missing attributes key comes after that population's ids were stored; a missing
    // variants key comes after every population's ids were stored.
    const std::vector<FrameFailure> cases = {
        {"malformed JSON", R"({"id": 1, "fullFrame": false,)", before, ""},
        {"trailing text", frameWith(good) + " {}", before, ""},
        {"a comment", "// c\n" + frameWith(good), before, ""},
        {"nesting deeper than 32", R"({"id": 1, "fullFrame": false, "x": )" + deep + "}", before,
         ""},
        {"33 levels of nesting",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "staticsVariants": [], "x": )" +
             justTooDeep + R"(, "populations": [)" + good + "]}",
         before, "too deep"},
        {"invalid UTF-8", "{\"id\": 1, \"fullFrame\": false, \"x\": \"\xff\"}", before, ""},
        {"a lone surrogate escape",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "staticsVariants": [],
             "x": "\udc00", "populations": [)" +
             good + "]}",
         before, "surrogate"},
        {"root not an object", "[" + frameWith(good) + "]", before, ""},
        {"missing id", R"({"fullFrame": false})", before, "\"id\""},
        {"id with a fraction", R"({"id": 42.0, "fullFrame": false})", before, ""},
        {"id as text", R"({"id": "42", "fullFrame": false})", before, ""},
        {"id beyond the signed 64-bit range", R"({"id": 9223372036854775808, "fullFrame": false})",
         before, ""},
        {"missing fullFrame", R"({"id": 1})", before, "\"fullFrame\""},
        {"fullFrame as a number", R"({"id": 1, "fullFrame": 1})", before, ""},
        {"fullFrame as text", R"({"id": 1, "fullFrame": "true"})", before, ""},
        {"missing staticsVariants",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "populations": [)" + good + "]}",
         before, "\"staticsVariants\""},
        {"missing populations",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "staticsVariants": []})", before,
         "\"populations\""},
        {"populations not an array",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "staticsVariants": [],
             "populations": {}})",
         before, ""},
        {"static value as a number",
         R"({"id": 1, "fullFrame": false, "staticsVariants": [], "populations": [)" + good +
             R"(], "staticsAttributes": [{"path": "/S", "fieldName": "f", "value": 1.5}]})",
         before, ""},
        {"static entry without fieldName",
         R"({"id": 1, "fullFrame": false, "staticsVariants": [], "populations": [)" + good +
             R"(], "staticsAttributes": [{"path": "/S", "value": "1"}]})",
         before, "\"fieldName\""},
        {"static entry not an object",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "populations": [)" + good +
             R"(], "staticsVariants": ["/S"]})",
         before, ""},
        {"population entry not an object", frameWith(R"("/P/")"), before, ""},
        {"population path as a number",
         frameWith(R"({"path": 5, "ids": [], "attributes": [], "variants": []})"), before, ""},
        {"a number among the ids of the second population",
         frameWith(good + "," + population("/Q/", R"("q", 3)")),
         {{"/P/", {"a"}}, {"/Q/", {"q"}}},
         ""},
        {"second population without ids",
         frameWith(good + R"(, {"path": "/Q/", "attributes": [], "variants": []})"),
         {{"/P/", {"a"}}, {"/Q/", {"q"}}},
         "\"ids\""},
        {"attribute value as a number keeps its own population's ids",
         frameWith(R"({"path": "/P/", "ids": ["a"], "variants": [],
                       "attributes": [{"id": "a", "path": "", "fieldName": "f", "value": 1}]},)" +
                   population("/Q/", "")),
         {{"/P/", {"a"}}, {"/Q/", {"q"}}},
         ""},
        {"second population without attributes",
         frameWith(good + R"(, {"path": "/Q/", "ids": [], "variants": []})"),
         {{"/P/", {"a"}}, {"/Q/", {}}},
         "\"attributes\""},
        {"missing variants fails after every population's ids were taken",
         frameWith(good + R"(, {"path": "/Q/", "ids": [], "attributes": []}, )" +
                   population("/R/", R"("r")")),
         {{"/P/", {"a"}}, {"/Q/", {}}, {"/R/", {"r"}}},
         "\"variants\""},
        {"variant entry with a numeric id",
         frameWith(R"({"path": "/P/", "ids": ["a"], "attributes": [],
                       "variants": [{"id": 1, "path": "", "fieldName": "s", "value": "v"}]})"),
         {{"/P/", {"a"}}, {"/Q/", {"q"}}},
         ""},
        {"element paths beyond the frame's text bound",
         frameWith(good + R"(, {"path": ")" + longPath +
                   R"(", "ids": ["x"], "variants": [], "attributes": [)" + manyItems + "]}"),
         {{"/P/", {"a"}}, {"/Q/", {"q"}}, {longPath, {"x"}}},
         "texts take more than 67108864 bytes"},
        {"element entry without value",
         frameWith(R"({"path": "/P/", "ids": ["a"], "variants": [],
                       "attributes": [{"id": "a", "path": "", "fieldName": "f"}]})"),
         {{"/P/", {"a"}}, {"/Q/", {"q"}}},
         "\"value\""},
    };
    for (const FrameFailure& c : cases) {
        SCOPED_TRACE(c.name);
        sessions = before;
        try {
            parse(c.document);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            // find locates the expected part anywhere in what(); an empty part matches any
            // message.
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << error.what();
        }
        // The sets must show exactly the updates made before the failure.
        EXPECT_EQ(sessions, c.after);
        // A failed document leaves nothing behind in the parser: the next frame parses.
        sessions = before;
        // With /P/ back at {a, b} and only a listed, a working parser yields exactly one removal,
        // for b.
        FrameQueueItem::Ptr next = parse(frameWith(good));
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(texts(next->attrItems), (std::vector<ItemText>{removal("/P/", "b")}));
    }
}

// Documents whose shape the frame reader must take as a JSON tree would: repeated keys keep
// their last value, strings and keys longer than the parser's buffer arrive whole, and
// unknown keys are skipped whatever they hold.
struct ShapeCase {
    const char* name;
    std::string document;
    std::vector<ItemText> attrItems;  // from sessions {"/P/": {"a"}}
    Sessions after;
    // When true, only an exception is expected, and the stored set must still match after.
    bool fails;
};

TEST_F(FrameParserTest, DocumentShapesReadAsATree) {
    // A relative attribute entry for id a, which must give prim path /P/a.
    const std::string entry = R"({"id": "a", "path": "", "fieldName": "f", "value": "1"})";
    const std::string longId = "e" + repeated("\\u0062", 5000);
    const std::vector<ShapeCase> cases = {
        {"a repeated key keeps its last value",
         R"({"id": 1, "fullFrame": true, "staticsVariants": 1, "staticsVariants": [],
             "staticsAttributes": [{"path": "/S", "fieldName": "f", "value": "old", "value": "new"}],
             "populations": [{"path": "/P/", "ids": ["x"], "ids": ["a"], "variants": [],
               "attributes": [)" +
             entry + R"(],
               "attributes": [{"id": "a", "path": "", "fieldName": "g", "value": "2"}]}],
             "fullFrame": false})",
         {{"/S", "", "", "f", "new"}, {"/P/a", "", "/P/", "g", "2"}},
         {{"/P/", {"a"}}},
         false},
        {"a repeated key of the wrong type last fails",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "staticsVariants": [],
             "populations": [{"path": "/P/", "ids": [], "ids": 3, "attributes": [], "variants": []}]})",
         {},
         {{"/P/", {"a"}}},
         true},
        {"long escaped strings and keys arrive whole",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "staticsVariants": [],
             "populations": [{"path": "/\u0050/", "ids": [")" +
             longId + R"("], "variants": [],
               ")" +
             repeated("\\u0078", 5000) + R"(": ")" + repeated("\\u0078", 5000) + R"(",
               "attributes": [{"id": ")" +
             longId + R"(", "path": "", "fieldN\u0061me": "f",
                 "value": ")" +
             repeated("\\u0041", 5000) + R"(\u0000tail"}]}]})",
         {removal("/P/", "a"),
          {"/P/e" + std::string(5000, 'b'), "", "/P/", "f", std::string(5000, 'A')}},
         {{"/P/", {"e" + std::string(5000, 'b')}}},
         false},
        {"numbers, escapes and nesting at the tree parser's limits are taken",
         R"({"id": 1, "fullFrame": false, "staticsAttributes": [], "staticsVariants": [],
             "x": [1e400, -1e400, 123456789012345678901234567890, "\ud83d\ude00", )" +
             std::string(30, '[') + std::string(30, ']') + R"(],
             "populations": [{"path": "/P/", "ids": ["a"], "variants": [], "attributes": [)" +
             entry + R"(]}]})",
         {{"/P/a", "", "/P/", "f", "1"}},
         {{"/P/", {"a"}}},
         false},
        {"unknown keys are skipped whatever they hold",
         R"({"id": 1, "fullFrame": false, "staticsVariants": [],
             "extra": {"populations": [)" +
             population("/Z/", R"("z")") + R"(], "id": -1},
             "staticsAttributes": [{"id": 5, "path": "/S", "fieldName": "f", "value": "v",
                                    "more": [{"value": 1}]}],
             "populations": [{"path": "/P/", "ids": ["a"], "variants": [],
               "nested": [[{"ids": ["q"], "path": 1}]], "populations": [1],
               "attributes": [{"id": "a", "path": "", "fieldName": "f", "value": "1",
                               "other": {"value": null, "id": [true]}}]}]})",
         {{"/S", "", "", "f", "v"}, {"/P/a", "", "/P/", "f", "1"}},
         {{"/P/", {"a"}}},
         false},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        sessions = {{"/P/", {"a"}}};
        // A failing document must leave the stored set {a} as that case's after states.
        if (c.fails) {
            EXPECT_THROW(parse(c.document), std::exception);
        } else {
            FrameQueueItem::Ptr frame = parse(c.document);
            ASSERT_NE(frame, nullptr);
            // Every passing case's last fullFrame is false and its id is 1, and no case yields
            // variant items.
            EXPECT_EQ(frame->id, 1);
            EXPECT_FALSE(frame->isFull);
            EXPECT_EQ(texts(frame->attrItems), c.attrItems);
            EXPECT_TRUE(frame->variantItems.empty());
        }
        EXPECT_EQ(sessions, c.after);
    }
}

TEST_F(FrameParserTest, LargeFramesParseRepeatedly) {
    // Enough elements to outgrow the parser's reused buffer, then a smaller frame after it.
    std::string ids;
    std::string attributes;
    // 3,000 attributes of over 250 characters each make a document of about 0.8 MB.
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "e" + std::to_string(i);
        ids += (i ? ", \"" : "\"") + id + "\"";
        attributes += std::string(i ? ", " : "") + R"({"id": ")" + id +
                      R"(", "path": "", "fieldName": "position", "value": ")" +
                      std::string(200, 'x') + R"("})";
    }
    const std::string big = frameWith(R"({"path": "/P/", "ids": [)" + ids +
                                      R"(], "variants": [], "attributes": [)" + attributes + "]}");
    // Three rounds over the same document: reused buffers must still give the full item list each
    // time.
    for (int round = 0; round < 3; ++round) {
        FrameQueueItem::Ptr frame = parse(big);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->attrItems.size(), 3000u);
        EXPECT_EQ(frame->attrItems[2999]->primPath, "/P/e2999");
        EXPECT_EQ(frame->attrItems[2999]->value, std::string(200, 'x'));
    }
    EXPECT_EQ(sessions["/P/"].size(), 3000u);
    FrameQueueItem::Ptr small = parse(frameWith(population("/P/", R"("e1")")));
    ASSERT_NE(small, nullptr);
    // Listing only e1 removes the other 2,999 stored ids, and the frame has no attribute entries.
    EXPECT_EQ(small->attrItems.size(), 2999u);
    EXPECT_EQ(sessions["/P/"], (std::set<std::string>{"e1"}));
}

// A frame's items view texts the frame owns: later parses on the same thread reuse the parser's
// buffers, and an item held alone keeps its texts.
TEST_F(FrameParserTest, ItemsKeepTheirTextsAfterLaterParses) {
    // The raw string uses the j delimiter because the value ends with a parenthesis followed by a
    // quote, which would end an ordinary raw string.
    FrameQueueItem::Ptr first = parse(frameWith(
        R"({"path": "/P/", "ids": ["a"], "variants": [], "attributes": [)"
        R"j({"id": "a", "path": "/Body", "fieldName": "color", "value": "(1, 2, 3)"}]})j"));
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->attrItems.empty());
    // Held alone: the frame pointer is reset below, so only this item keeps its texts alive.
    const Item::Ptr held = first->attrItems.back();
    const ItemText before = texts({held}).front();
    first.reset();
    for (int i = 0; i < 3; ++i) {
        // These parses reuse the thread's buffers; the held item's texts must come out unchanged.
        parse(frameWith(population("/Q/", R"("zzzzzzzzzzzzzzzzzzzzzzzzzzzz")")));
    }
    EXPECT_EQ(texts({held}).front(), before);
    EXPECT_EQ(held->primPath, "/P/a");
    EXPECT_EQ(held->value, "(1, 2, 3)");
}

TEST_F(FrameParserTest, DocumentsDenserThanUsualParse) {
    // Thousands of empty ids make a tree several times larger than its text.
    std::string ids = R"("a")";
    // 30,000 empty ids add four characters each, about 120 KB, and all are ignored, so only a is
    // stored.
    for (int i = 0; i < 30000; ++i) {
        ids += R"(, "")";
    }
    const std::string dense = frameWith(population("/P/", ids));
    for (int round = 0; round < 2; ++round) {
        FrameQueueItem::Ptr frame = parse(dense);
        ASSERT_NE(frame, nullptr);
        // The only non-empty id is a, stored in the first round, so neither round has removals.
        EXPECT_TRUE(frame->attrItems.empty());
        EXPECT_EQ(sessions, (Sessions{{"/P/", {"a"}}}));
    }
}

#ifdef __GLIBC__
// A frame of `count` elements that each move: about 250 bytes per element.
std::string movingElements(int count) {
    std::string ids;
    std::string attributes;
    for (int i = 0; i < count; ++i) {
        const std::string id = "e" + std::to_string(i);
        ids += (i ? ", \"" : "\"") + id + "\"";
        // Each value is MTX: followed by fifteen "0.5403," and 1.0000, 115 characters.
        attributes += std::string(i ? ", " : "") + R"({"id": ")" + id +
                      R"(", "path": "", "fieldName": "position", "value": "MTX:)" +
                      repeated("0.5403,", 15) + R"(1.0000"})";
    }
    return frameWith(R"({"path": "/P/", "ids": [)" + ids + R"(], "variants": [], "attributes": [)" +
                     attributes + "]}");
}

size_t bytesInUse() {
    // mallinfo2 is glibc's report of the allocator's state; uordblks counts bytes in chunks in use
    // from the heap arenas.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // large blocks are mapped on their own
}

TEST_F(FrameParserTest, AnOutsizedDocumentLeavesNoGrownBuffersBehind) {
    // Over two million one-character ids, under the body limit, as texts (a frame the parser
    // keeps) and as numbers (refused): the thread's parse buffers grow to several times the
    // text while it is read, and must not stay that large once the usual documents follow
    // again, whether those are small or a sizeable part of it.
    std::string texts = R"("1")";
    std::string numbers = "1";
    texts.reserve(8200000);
    numbers.reserve(8200000);
    // Each step adds a four-character quoted id to texts and two characters to numbers, so the
    // loop ends after about 2.05 million steps, with texts near 8.2 MB and numbers near 4.1 MB.
    while (texts.size() < 8200000) {
        texts += R"(,"1")";
        numbers += ",1";
    }
    // All those ids are the same text, so the stored set keeps just one.
    const std::string hostileTexts = frameWith(population("/P/", texts));
    const std::string hostileNumbers = frameWith(population("/P/", numbers));
    const std::string small = frameWith(population("/P/", R"("a", "b")"));
    const std::string large = movingElements(22000);  // 5.7 MB
    // Holds references to the documents above, so the multi-megabyte texts are not copied per
    // case.
    const struct {
        const char* name;
        const std::string& hostile;
        const std::string& usual;
        int followers;  // about a second of frames
        size_t growth;  // at most: a list may keep four times a usual document
    } cases[] = {
        {"texts among small frames", hostileTexts, small, 40, 16u << 20},
        {"numbers among small frames", hostileNumbers, small, 40, 16u << 20},
        {"texts among large frames", hostileTexts, large, 10, 32u << 20},
        {"numbers among large frames", hostileNumbers, large, 10, 32u << 20},
    };
    // The allowed growth is 16u << 20 = 16,777,216 bytes beside small frames and 33,554,432 beside
    // large ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no stored ids, so the usual document's ids are new again.
        sessions.clear();
        for (int i = 0; i < 3; ++i) {
            parse(c.usual);  // the thread's buffers are sized for the usual documents
        }
        // Measured after the warm-up parses, so buffers sized for usual documents count as the
        // base.
        const size_t before = bytesInUse();
        try {
            parse(c.hostile);
        } catch (const std::exception&) {
            // numbers are not ids: refused, after they were read
        }
        // The followers must bring the thread's buffers back near the usual size; what they return
        // is discarded.
        for (int i = 0; i < c.followers; ++i) {
            parse(c.usual);
        }
        const size_t after = bytesInUse();
        EXPECT_LT(after, before + c.growth)
            << "bytes in use grew from " << before << " to " << after;
    }
}
#endif

TEST(FrameParserThreads, ThreadsParseIndependently) {
    // Each thread parses with its own buffers: results never mix.
    auto run = [](const std::string& population, std::vector<std::string>* primPaths) {
        // Each call of run keeps its own sessions map, so any mixing of results would have to come
        // from the parser.
        Sessions sessions;
        for (int i = 0; i < 50; ++i) {
            const std::string id = "e" + std::to_string(i);
            // Frame i lists only e_i, so from the second frame on it removes e_(i-1) before e_i's
            // attribute item.
            FrameQueueItem::Ptr frame = FrameParser::parseFrame(
                frameWith(R"({"path": ")" + population + R"(", "ids": [")" + id +
                          R"("], "variants": [], "attributes": [{"id": ")" + id +
                          R"(", "path": "", "fieldName": "f", "value": "v"}]})"),
                sessions);
            for (const Item::Ptr& item : frame->attrItems) {
                primPaths->emplace_back(item->primPath);
            }
        }
    };
    std::vector<std::string> first;
    std::vector<std::string> second;
    // The other thread runs run for /Q/ while this one runs it for /P/, and join waits before the
    // results are read.
    std::thread other(run, "/Q/", &second);
    run("/P/", &first);
    other.join();
    for (const auto& [population, primPaths] :
         {std::make_pair(std::string("/P/"), first), std::make_pair(std::string("/Q/"), second)}) {
        ASSERT_EQ(primPaths.size(), 99u);  // 50 attribute items, 49 removals
        EXPECT_EQ(primPaths[0], population + "e0");
        EXPECT_EQ(primPaths[1], population + "e0");  // removed by the second frame
        EXPECT_EQ(primPaths[2], population + "e1");
        for (const std::string& path : primPaths) {
            // Every prim path must start with its own thread's population.
            EXPECT_EQ(path.compare(0, population.size(), population), 0) << path;
        }
    }
}

TEST(SceneParams, EdgeCases) {
    // popInfos starts with an entry the first document does not mention.
    PopInfos popInfos = {{"/Old/", {{"kept.usd"}, true, 3}}};
    EXPECT_EQ(FrameParser::parseSceneParams(R"({"scenePath": "/S", "popAssets": []})", popInfos),
              "/S");
    // An empty popAssets list leaves existing entries in place.
    expectPopInfos(popInfos, {{"/Old/", {{"kept.usd"}, true, 3}}});

    const std::string document = R"({"scenePath": "/Scene\u0000.usd", "extra": 1, "popAssets": [
        {"popName": "/A/", "popAssets": ["", "x", ""], "instanceable": false, "popCacheSize": 1},
        {"popName": "/Old/", "popAssets": ["n.usd\u0000tail", "\u0000"], "instanceable": false,
         "popCacheSize": 2147483647},
        {"popName": "/A/", "popAssets": ["y"], "instanceable": true, "popCacheSize": 2},
        {"popName": "/N/", "popAssets": [], "instanceable": false, "popCacheSize": -1}]})";
    // The scene path keeps its NUL and tail, 11 bytes, while asset paths are cut at their NUL.
    EXPECT_EQ(FrameParser::parseSceneParams(document, popInfos), std::string("/Scene\0.usd", 11));
    // Trace: /A/ appears twice and the later entry wins with assets [y]; /Old/ is replaced, its
    // first asset cut to n.usd and the lone NUL cut to empty and dropped; -1 and 2147483647, the
    // 32-bit maximum, are both accepted.
    expectPopInfos(popInfos, {{"/A/", {{"y"}, true, 2}},
                              {"/N/", {{}, false, -1}},
                              {"/Old/", {{"n.usd"}, false, 2147483647}}});
}

// A scene-parameters document whose second population is bad: the first one is stored.
struct SceneParamsFailure {
    const char* name;
    std::string secondPopulation;
    std::string messagePart;
};

TEST(SceneParams, FailuresKeepEarlierPopulations) {
    // 4294967346 is 2^32 + 50 and -2147483649 is one below the 32-bit minimum; both must appear in
    // the message.
    const std::vector<SceneParamsFailure> cases = {
        {"popCacheSize with a fraction",
         R"({"popName": "/B/", "popAssets": [], "instanceable": true, "popCacheSize": 20.0})", ""},
        {"popCacheSize as text",
         R"({"popName": "/B/", "popAssets": [], "instanceable": true, "popCacheSize": "20"})", ""},
        {"popCacheSize beyond 32 bits",
         R"({"popName": "/B/", "popAssets": [], "instanceable": true, "popCacheSize": 4294967346})",
         "4294967346"},
        {"popCacheSize below 32 bits",
         R"({"popName": "/B/", "popAssets": [], "instanceable": true, "popCacheSize": -2147483649})",
         "-2147483649"},
        {"instanceable as a number",
         R"({"popName": "/B/", "popAssets": [], "instanceable": 1, "popCacheSize": 2})", ""},
        {"an asset as a number",
         R"({"popName": "/B/", "popAssets": ["a", 2], "instanceable": true, "popCacheSize": 2})",
         ""},
        {"popAssets not an array",
         R"({"popName": "/B/", "popAssets": "a", "instanceable": true, "popCacheSize": 2})", ""},
        {"missing popName", R"({"popAssets": [], "instanceable": true, "popCacheSize": 2})",
         "\"popName\""},
        {"missing instanceable", R"({"popName": "/B/", "popAssets": [], "popCacheSize": 2})",
         "\"instanceable\""},
        {"not an object", R"("/B/")", ""},
    };
    for (const SceneParamsFailure& c : cases) {
        SCOPED_TRACE(c.name);
        PopInfos popInfos = {{"/Old/", {{}, false, 9}}};
        const std::string document =
            R"({"scenePath": "/S", "popAssets": [
                {"popName": "/A/", "popAssets": ["a.usd"], "instanceable": true, "popCacheSize": 4},
                )" +
            c.secondPopulation + "]}";
        try {
            FrameParser::parseSceneParams(document, popInfos);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << error.what();
        }
        // /A/ was stored before the second entry failed, and /Old/ keeps its value since no entry
        // names it.
        expectPopInfos(popInfos, {{"/A/", {{"a.usd"}, true, 4}}, {"/Old/", {{}, false, 9}}});
    }
}

TEST(SceneParams, BadDocumentsTouchNothing) {
    // Each document fails before any population is read: malformed, not an object, scenePath
    // missing or not a string, popAssets missing or not an array.
    const std::vector<std::string> documents = {
        R"({"scenePath": "/S", "popAssets": [)",
        R"(["/S"])",
        R"({"popAssets": []})",
        R"({"scenePath": 1, "popAssets": []})",
        R"({"scenePath": "/S"})",
        R"({"scenePath": "/S", "popAssets": {}})",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        PopInfos popInfos = {{"/Old/", {{}, false, 9}}};
        EXPECT_THROW(FrameParser::parseSceneParams(document, popInfos), std::exception);
        // popInfos must come out exactly as it went in.
        expectPopInfos(popInfos, {{"/Old/", {{}, false, 9}}});
    }
}

}  // namespace
}  // namespace QuorvelOmniverseConnector
