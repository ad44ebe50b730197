// Finding the session's stage by id and replacing the session root.
#include <gtest/gtest.h>

#include <quorvel/connector/OmniverseConnector.h>

namespace QuorvelOmniverseConnector {
namespace {

// Fixture for the connector tests. Each test gets its own connector from makePtr and an emptied
// stage cache, both before and after it runs, so stage ids from one test never reach the next.
class OmniverseConnectorTest : public ::testing::Test {
  protected:
    // The cache is also cleared at start. Stages left in the cache by other suites could otherwise
    // give start an id it can find.
    void SetUp() override { UsdUtilsStageCache::Get().Clear(); }
    void TearDown() override { UsdUtilsStageCache::Get().Clear(); }

    // Puts the stage into the shared stage cache and returns its id. The cache hands the id out as
    // a long, and it is converted here to the uint64_t that start takes.
    static uint64_t insert(const UsdStageRefPtr& stage) {
        return static_cast<uint64_t>(UsdUtilsStageCache::Get().Insert(stage).ToLongInt());
    }

    // A connector made per test. OmniverseConnector::get() is checked on its own as the instance
    // handed out to everyone.
    OmniverseConnector::Ptr connector = OmniverseConnector::makePtr();
};

// The session root that start is expected to define anew and removeSessionPrim to take away.
const SdfPath kRoot("/World/QV_Session");

// get() must return a non-null pointer and the same one on each call. A connector that was never
// started has neither a USD stage nor a runtime stage.
TEST_F(OmniverseConnectorTest, GetHandsOutOneInstance) {
    EXPECT_TRUE(OmniverseConnector::get());
    EXPECT_EQ(OmniverseConnector::get(), OmniverseConnector::get());
    EXPECT_FALSE(connector->getStage());
    EXPECT_FALSE(connector->getUsdrtStage());
}

// SetUp emptied the cache, so id 1 names no stage. start returns false and both stage pointers
// stay empty.
TEST_F(OmniverseConnectorTest, EmptyCacheFailsAndKeepsEverything) {
    EXPECT_FALSE(connector->start(1));
    EXPECT_FALSE(connector->getStage());
    EXPECT_FALSE(connector->getUsdrtStage());
    connector->removeSessionPrim();  // without a stage: nothing happens
}

// Two stages in the cache make start choose by id rather than take the only entry. The root is
// defined as an Xform on the second stage alone, and "/World" is defined for it.
TEST_F(OmniverseConnectorTest, StartsOnTheStageWithThatId) {
    const UsdStageRefPtr first = UsdStage::CreateInMemory();
    const UsdStageRefPtr second = UsdStage::CreateInMemory();
    insert(first);
    const uint64_t secondId = insert(second);

    ASSERT_TRUE(connector->start(secondId));
    EXPECT_EQ(connector->getStage(), second);
    ASSERT_TRUE(connector->getUsdrtStage());
    // The runtime stage reports its id as a long int, the type the cache id was first given in.
    EXPECT_EQ(connector->getUsdrtStage()->GetStageId(), static_cast<long int>(secondId));
    EXPECT_FALSE(first->GetPrimAtPath(kRoot).IsValid());
    const UsdPrim root = second->GetPrimAtPath(kRoot);
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(root.GetTypeName(), TfToken("Xform"));
    EXPECT_EQ(root.GetSpecifier(), SdfSpecifierDef);
    // A stage without "/World" gets it too.
    EXPECT_TRUE(second->GetPrimAtPath(SdfPath("/World")).IsDefined());
    EXPECT_TRUE(connector->getUsdrtStage()
                    ->GetPrimAtPath(usdrt::SdfPath("/World/QV_Session"), true)
                    .IsValid());
}

// A failed start clears the USD stage pointer but keeps the runtime stage from the previous start.
// The root written then stays.
TEST_F(OmniverseConnectorTest, UnknownIdKeepsTheOldRuntimeStage) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory();
    const uint64_t id = insert(stage);
    ASSERT_TRUE(connector->start(id));
    const usdrt::UsdStageRefPtr runtime = connector->getUsdrtStage();

    // Only one id is in the cache, so id + 100 names no stage.
    EXPECT_FALSE(connector->start(id + 100));
    EXPECT_FALSE(connector->getStage()) << "the USD stage pointer is cleared";
    EXPECT_EQ(connector->getUsdrtStage(), runtime) << "the runtime stage stays";
    EXPECT_TRUE(stage->GetPrimAtPath(kRoot).IsValid()) << "nothing is written to any stage";
}

// A second start on the same stage replaces the root rather than reusing it. The inactive override
// prim0 and the defined prim1/Body both go, while /World/Static outside the root stays.
TEST_F(OmniverseConnectorTest, StartingTwiceLeavesOneEmptyRoot) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory();
    stage->DefinePrim(SdfPath("/World/Static"), TfToken("Mesh"));
    const uint64_t id = insert(stage);
    ASSERT_TRUE(connector->start(id));
    stage->OverridePrim(SdfPath("/World/QV_Session/prim0")).SetActive(false);
    stage->DefinePrim(SdfPath("/World/QV_Session/prim1/Body"));
    const UsdPrim oldRoot = stage->GetPrimAtPath(kRoot);

    ASSERT_TRUE(connector->start(id));
    const UsdPrim root = stage->GetPrimAtPath(kRoot);
    ASSERT_TRUE(root.IsValid());
    // The old handle turns invalid once its prim is removed, and the new root is a different prim
    // at the same path.
    EXPECT_NE(root, oldRoot) << "a new root";
    EXPECT_FALSE(oldRoot.IsValid());
    EXPECT_TRUE(root.GetAllChildren().empty());
    EXPECT_FALSE(stage->GetPrimAtPath(SdfPath("/World/QV_Session/prim1/Body")).IsValid());
    EXPECT_TRUE(stage->GetPrimAtPath(SdfPath("/World/Static")).IsValid()) << "other prims stay";

    // Only the root goes. A second call with no root does nothing, and /World is left in place.
    connector->removeSessionPrim();
    EXPECT_FALSE(stage->GetPrimAtPath(kRoot).IsValid());
    connector->removeSessionPrim();  // without a root: nothing happens
    EXPECT_TRUE(stage->GetPrimAtPath(SdfPath("/World")).IsValid());
}

// Prims outside the root are tracked by path. notePrimMade adds a path to the list and
// forgetPrimMade takes it off, so removeSessionPrim removes u1 only. Mine was never noted.
TEST_F(OmniverseConnectorTest, PrimsMadeOutsideTheRootGoWithTheSession) {
    const UsdStageRefPtr stage = UsdStage::CreateInMemory();
    const uint64_t id = insert(stage);
    ASSERT_TRUE(connector->start(id));
    for (const char* path : {"/World/Crowd/u1", "/World/Crowd/u2", "/World/Crowd/Mine"}) {
        stage->DefinePrim(SdfPath(path));
    }
    connector->notePrimMade("/World/Crowd/u1");
    connector->notePrimMade("/World/Crowd/u2");
    connector->forgetPrimMade("/World/Crowd/u2");  // removed by the session, then made anew
    connector->removeSessionPrim();
    EXPECT_FALSE(stage->GetPrimAtPath(SdfPath("/World/Crowd/u1")).IsValid());
    EXPECT_TRUE(stage->GetPrimAtPath(SdfPath("/World/Crowd/u2")).IsValid());
    EXPECT_TRUE(stage->GetPrimAtPath(SdfPath("/World/Crowd/Mine")).IsValid());
    // removeSessionPrim also empties the list of noted paths.
    EXPECT_TRUE(connector->primsMade().empty());

    // A session that was never stopped: its prims go when the next one starts, from the stage
    // they were made on, even when that one starts on another stage.
    connector->notePrimMade("/World/Crowd/u2");
    // other has its own u2 at the same path. Starting on other must remove the noted u2 from stage
    // and leave the u2 on other.
    const UsdStageRefPtr other = UsdStage::CreateInMemory();
    other->DefinePrim(SdfPath("/World/Crowd/u2"));
    ASSERT_TRUE(connector->start(insert(other)));
    EXPECT_FALSE(stage->GetPrimAtPath(SdfPath("/World/Crowd/u2")).IsValid());
    EXPECT_TRUE(other->GetPrimAtPath(SdfPath("/World/Crowd/u2")).IsValid());
}

}  // namespace
}  // namespace QuorvelOmniverseConnector
