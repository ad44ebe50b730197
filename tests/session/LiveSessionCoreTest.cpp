#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pxr/usd/usd/primRange.h>
#include <quorvel/connector/LiveSessionCore.h>
#include <quorvel/connector/UsdInclude.h>

#include "SessionFixture.h"
#include "TestUtilities.h"

using qvtest::waitFor;
using session_test::Configuration;
using session_test::LiveSessionCore;
using session_test::Simulator;

namespace {

const std::string kSessionRoot = "/World/QV_Session";

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// A fresh stage with "/World" and its two command attributes, as the application would have it
// open, and the bundled plant model's session when a test starts one.
class SessionTest : public session_test::SessionFixture<> {
  protected:
    SessionTest() : SessionFixture("/Scenes/Plant.usd") {}
    void authorStage() override {
        pxr::UsdPrim world = _stage->DefinePrim(pxr::SdfPath("/World"), pxr::TfToken("Xform"));
        world.CreateAttribute(pxr::TfToken("qv:state"), pxr::SdfValueTypeNames->Int).Set(0);
        world.CreateAttribute(pxr::TfToken("qv:speed"), pxr::SdfValueTypeNames->Float).Set(0.0f);
    }

    // Calls the drawing step at about the application's update rate until `done` holds.
    static bool drawUntil(LiveSessionCore& core, const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return waitFor(
            [&] {
                core.updateFullFrame();
                return done();
            },
            limit);
    }

    bool hasPrim(const std::string& path) const {
        return static_cast<bool>(_stage->GetPrimAtPath(pxr::SdfPath(path)));
    }

    // Active pool prims under the session root: the live pooled elements.
    std::set<std::string> activePoolPrims() const {
        std::set<std::string> result;
        for (const pxr::UsdPrim& prim : _stage->TraverseAll()) {
            const std::string path = prim.GetPath().GetString();
            if (startsWith(path, kSessionRoot + "/prim") && prim.IsActive()) {
                result.insert(path);
            }
        }
        return result;
    }

    std::set<std::string> pallets() const {
        std::set<std::string> result;
        for (const pxr::UsdPrim& prim : _stage->TraverseAll()) {
            const std::string path = prim.GetPath().GetString();
            if (startsWith(path, "/World/Pallets/pallet")) {
                result.insert(path);
            }
        }
        return result;
    }

    template <typename T>
    void setWorld(const std::string& name, T value) {
        _stage->GetPrimAtPath(pxr::SdfPath("/World")).GetAttribute(pxr::TfToken(name)).Set(value);
    }

    template <typename T>
    T getWorld(const std::string& name) {
        T value{};
        _stage->GetPrimAtPath(pxr::SdfPath("/World")).GetAttribute(pxr::TfToken(name)).Get(&value);
        return value;
    }
};

TEST_F(SessionTest, WholeSessionDrawsElementsRetiresThemAndStopRemovesTheRoot) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;

    ASSERT_TRUE(drawUntil(core, [&] {
        return core.isConnected() && !activePoolPrims().empty() && !pallets().empty();
    }));
    // Elements leave the model every few seconds: pooled ones go back to their pool (inactive),
    // pallets (a population without pool) are removed from the stage.
    const std::set<std::string> firstPallets = pallets();
    const std::set<std::string> firstTrucks = activePoolPrims();
    ASSERT_TRUE(drawUntil(core, [&] {
        const std::set<std::string> now = pallets();
        const std::set<std::string> trucks = activePoolPrims();
        bool palletGone = false;
        for (const std::string& path : firstPallets) {
            palletGone = palletGone || now.count(path) == 0;
        }
        bool truckRetired = false;
        for (const std::string& path : firstTrucks) {
            truckRetired = truckRetired || (trucks.count(path) == 0 && hasPrim(path));
        }
        return palletGone && truckRetired;
    }));

    const std::vector<std::string> targets = sim.targets();
    ASSERT_GE(targets.size(), 4u);
    EXPECT_EQ(targets[0], "/connect?version=2&password=secret");
    EXPECT_TRUE(startsWith(targets[1], "/omni_params?authKey=")) << targets[1];
    const std::vector<std::string> frames = sim.targetsOf("/omni_frame");
    ASSERT_GE(frames.size(), 2u);
    EXPECT_TRUE(endsWith(frames.front(), "&fullframe=true")) << frames.front();
    for (size_t i = 1; i < frames.size(); ++i) {  // no gap: one full frame only
        EXPECT_TRUE(endsWith(frames[i], "&fullframe=false")) << i << " " << frames[i];
    }
    // The first drawing pass after start asks for the scene parameters again.
    EXPECT_GE(sim.targetsOf("/omni_params").size(), 2u);
    EXPECT_TRUE(_log.contains("[INFO][drawFullFrame:")) << "no \"Full frame\" line";
    EXPECT_TRUE(_log.contains("Full frame"));

    core.stop();
    EXPECT_FALSE(hasPrim(kSessionRoot));
    // The fetch thread has ended, and the drawing step of a stopped session does nothing: no
    // request arrives any more, and commands set now stay on the stage.
    const size_t afterStop = sim.targets().size();
    setWorld("qv:state", 1);
    for (int i = 0; i < 20; ++i) {
        core.updateFullFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(sim.targets().size(), afterStop);
    EXPECT_EQ(getWorld<int>("qv:state"), 1);
    EXPECT_FALSE(hasPrim(kSessionRoot));
}

TEST_F(SessionTest, WrongPasswordLogsAndSendsNothingElse) {
    Simulator sim;
    LiveSessionCore core;
    EXPECT_EQ(core.prepare(configFor(sim, "not-the-password")), "");
    EXPECT_TRUE(_log.contains("[ERROR][prepare:"));
    EXPECT_TRUE(_log.contains("] Failed to acquire model auth key \n"));
    EXPECT_EQ(sim.targets().size(), 1u);
    EXPECT_TRUE(sim.targetsOf("/omni_params").empty());
}

TEST_F(SessionTest, DrawingStepBeforeASuccessfulStartTouchesNothing) {
    Simulator sim;
    LiveSessionCore core;
    for (int i = 0; i < 10; ++i) {
        core.updateFullFrame();  // not even prepared
    }
    ASSERT_EQ(core.prepare(configFor(sim)), "/Scenes/Plant.usd");
    for (int i = 0; i < 10; ++i) {
        core.updateFullFrame();  // prepared, not started
    }
    EXPECT_EQ(core.start(_stageId + 1000000), 1);  // no stage with that id
    for (int i = 0; i < 10; ++i) {
        core.updateFullFrame();  // start failed
    }
    EXPECT_EQ(sim.targets().size(), 2u);  // /connect and /omni_params of prepare only
    EXPECT_FALSE(core.isConnected());
    EXPECT_FALSE(hasPrim(kSessionRoot));
    core.stop();
}

TEST_F(SessionTest, StartTwiceWithoutStopReplacesTheFetchThread) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
    ASSERT_EQ(core.start(_stageId), 0);
    const size_t before = sim.targetsOf("/omni_frame").size();
    EXPECT_TRUE(drawUntil(core, [&] {
        return sim.targetsOf("/omni_frame").size() > before + 2 && !activePoolPrims().empty();
    }));
    core.stop();
}

TEST_F(SessionTest, ParityAndPacingGatesLimitDrawingPasses) {
    Simulator sim;
    // With a refresh on every pass, each pass through both gates asks the fetch thread for the
    // scene parameters once; the call waits for it to be sent before the next call.
    Configuration config = configFor(sim);
    config.frameCacheRerequestFrameCount = 1;
    config.frameTime = 0;
    const auto passes = [&](LiveSessionCore& core) {
        int counted = 0;
        for (int i = 0; i < 10; ++i) {
            const size_t before = sim.targetsOf("/omni_params").size();
            core.updateFullFrame();
            if (waitFor([&] { return sim.targetsOf("/omni_params").size() > before; },
                        std::chrono::milliseconds(500))) {
                ++counted;
            }
        }
        return counted;
    };
    {
        LiveSessionCore core;
        ASSERT_EQ(core.prepare(config), "/Scenes/Plant.usd");
        ASSERT_EQ(core.start(_stageId), 0);
        EXPECT_EQ(passes(core), 5);  // every second call
    }
    // A pacing period far longer than the test: the gate opened by the passes above stays shut.
    config.frameTime = 600000;
    LiveSessionCore core;
    ASSERT_EQ(core.prepare(config), "/Scenes/Plant.usd");
    ASSERT_EQ(core.start(_stageId), 0);
    EXPECT_EQ(passes(core), 0);
    // The fetch thread is in its ten-minute pause now; stop cuts it short.
    ASSERT_TRUE(waitFor([&] { return core.isConnected(); }));
    const auto begin = std::chrono::steady_clock::now();
    core.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(120));
}

TEST_F(SessionTest, InvalidCountsAreLoggedAndReplacedByOne) {
    ASSERT_NO_FATAL_FAILURE(startSession({}, [](Configuration& config) {
        config.frameCacheRerequestFrameCount = 0;
        config.frameCacheSize = -3;
    }));
    LiveSessionCore& core = session().core;
    EXPECT_EQ(_log.countLines("", "frameCacheRerequestFrameCount must be at least 1, not 0"), 1u)
        << _log.text();
    EXPECT_EQ(_log.countLines("", "frameCacheSize must be at least 1, not -3"), 1u);
    EXPECT_TRUE(drawUntil(core, [&] { return core.isConnected() && !activePoolPrims().empty(); }));
    core.stop();
}

struct SpeedCase {
    float speed;
    std::string text;
};

TEST_F(SessionTest, StageCommandsReachTheSimulatorAndAreReset) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected() && !activePoolPrims().empty(); }));

    const std::vector<SpeedCase> speeds = {
        {0.5f, "0.500000"},
        {2.0f, "2.000000"},
        {-1.5f, "-1.500000"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},  // NaN is not 0: sent as printf spells it
    };
    for (const SpeedCase& c : speeds) {
        SCOPED_TRACE(c.text);
        const size_t before = sim.targetsOf("/omni_set_speed").size();
        setWorld("qv:speed", c.speed);
        ASSERT_TRUE(
            drawUntil(core, [&] { return sim.targetsOf("/omni_set_speed").size() > before; }));
        const std::string target = sim.targetsOf("/omni_set_speed").back();
        EXPECT_TRUE(endsWith(target, "&speed=" + c.text)) << target;
        // Reset once the request has succeeded, and sent once.
        EXPECT_TRUE(drawUntil(core, [&] { return getWorld<float>("qv:speed") == 0.0f; }));
        EXPECT_EQ(sim.targetsOf("/omni_set_speed").size(), before + 1);
    }
    setWorld("qv:speed", 1.0f);
    ASSERT_TRUE(drawUntil(core, [&] { return getWorld<float>("qv:speed") == 0.0f; }));

    // Stop the model, then start it again: while stopped the simulator sends no frames, and the
    // second command must still get through.
    setWorld("qv:state", 1);
    ASSERT_TRUE(drawUntil(core, [&] { return sim.targetsOf("/omni_start_stop").size() == 1; }));
    EXPECT_TRUE(drawUntil(core, [&] { return getWorld<int>("qv:state") == 0; }));
    // Let every frame served before the model stopped arrive and be drawn: once two more frame
    // requests have come in, the fetch thread has finished the ones before them.
    const size_t framesAtStop = sim.targetsOf("/omni_frame").size();
    ASSERT_TRUE(
        drawUntil(core, [&] { return sim.targetsOf("/omni_frame").size() >= framesAtStop + 3; }));
    for (int i = 0; i < 30; ++i) {
        core.updateFullFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setWorld("qv:state", 1);
    ASSERT_TRUE(drawUntil(core, [&] { return sim.targetsOf("/omni_start_stop").size() == 2; }));
    EXPECT_TRUE(drawUntil(core, [&] { return getWorld<int>("qv:state") == 0; }));
    const size_t startStops = sim.targetsOf("/omni_start_stop").size();
    // Running again: frames are drawn again (a pallet or truck changes within a few seconds).
    const std::set<std::string> before = pallets();
    EXPECT_TRUE(drawUntil(core, [&] { return pallets() != before; }));
    EXPECT_EQ(sim.targetsOf("/omni_start_stop").size(), startStops);  // each command once
    core.stop();
}

struct GapCase {
    const char* name;
    std::vector<std::string> simulatorArgs;
    size_t withinRequests;  // the full frame must be asked for among the first this many
};

// A skipped frame id makes a later frame request ask for a full frame. With a slow simulator
// the gap is noticed while the next request is already in flight: the request must survive
// that exchange instead of being cleared by it.
TEST_F(SessionTest, GapInFrameIdsRequestsAFullFrame) {
    // --frame-gap 3 serves the ids 0, 1, 3, ...: the third frame reveals the gap.
    const std::vector<GapCase> cases = {
        {"fast simulator", {"--frame-gap", "3"}, std::numeric_limits<size_t>::max()},
        {"slow simulator", {"--frame-gap", "3", "--delay", "/omni_frame=0.15"}, 8},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startSession(c.simulatorArgs));
        Simulator& sim = session().sim;
        LiveSessionCore& core = session().core;
        size_t askedAt = 0;
        EXPECT_TRUE(drawUntil(core, [&] {
            const std::vector<std::string> frames = sim.targetsOf("/omni_frame");
            for (size_t i = 1; i < frames.size(); ++i) {
                if (endsWith(frames[i], "&fullframe=true")) {
                    askedAt = i;
                    return true;
                }
            }
            return false;
        }));
        EXPECT_LT(askedAt, c.withinRequests);
        core.stop();
    }
}

TEST_F(SessionTest, FrameThatFailsToParseIsLoggedAndFetchingGoesOn) {
    ASSERT_NO_FATAL_FAILURE(startSession({"--not-json", "/omni_frame"}));
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return sim.targetsOf("/omni_frame").size() >= 3; }));
    EXPECT_TRUE(core.isConnected());  // the exchange itself succeeded
    const std::string text = _log.text();
    const size_t at = text.find("[INFO][httpThreadFunc:");
    ASSERT_NE(at, std::string::npos);
    const size_t message = text.find("] Error in request cycle...", at);
    ASSERT_NE(message, std::string::npos);
    // The parser's message follows at once, then the newline of the text and the line's end.
    EXPECT_NE(text.find("\n\n", message), std::string::npos);
    core.stop();
}

// A frame whose value text cannot be converted fails the drawing step; the next frame request
// asks for a full frame so that the stage gets back in step.
TEST_F(SessionTest, DrawingErrorReachesTheCallerAndRequestsAFullFrame) {
    const std::string badFrame =
        R"(/omni_frame={"id":0,"fullFrame":true,"staticsAttributes":[{"path":"/World",)"
        R"("fieldName":"qv:state","value":"not a number"}],"staticsVariants":[],"populations":[]})";
    ASSERT_NO_FATAL_FAILURE(startSession({"--body", badFrame}));
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    bool threw = false;
    waitFor([&] {
        try {
            core.updateFullFrame();
        } catch (const std::invalid_argument&) {
            threw = true;
        }
        return threw;
    });
    ASSERT_TRUE(threw);
    const size_t before = sim.targetsOf("/omni_frame").size();
    EXPECT_TRUE(waitFor([&] {
        const std::vector<std::string> frames = sim.targetsOf("/omni_frame");
        return frames.size() > before && endsWith(frames.back(), "&fullframe=true");
    }));
    core.stop();
}

TEST_F(SessionTest, ConnectionStateFollowsTheSimulator) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
    sim.pause();  // accepts connections, answers nothing: requests fail at the client's bound
    EXPECT_TRUE(drawUntil(core, [&] { return !core.isConnected(); }));
    sim.resume();
    EXPECT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
    sim.stop();  // gone: connections refused
    EXPECT_TRUE(drawUntil(core, [&] { return !core.isConnected(); }));
    core.stop();
}

// Stopping waits for the fetch thread, which may be inside a request that the simulator never
// answers; the fetch thread's run flag, which the client checks while it waits, ends that
// request. The simulator would hold the request far longer than the bound.
TEST_F(SessionTest, StoppingIsBoundedWhenTheSimulatorHangs) {
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destructor" : "stop");
        Simulator sim({"--delay", "/omni_frame=300"});
        auto core = std::make_unique<LiveSessionCore>();
        ASSERT_EQ(core->prepare(configFor(sim)), "/Scenes/Plant.usd");
        ASSERT_EQ(core->start(_stageId), 0);
        ASSERT_TRUE(waitFor([&] { return !sim.targetsOf("/omni_frame").empty(); }));
        const auto begin = std::chrono::steady_clock::now();
        if (byDestructor) {
            core.reset();
        } else {
            core->stop();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(120));
        EXPECT_FALSE(hasPrim(kSessionRoot));
    }
}

// Both commands set while the simulator does not answer: the drawing step never waits on it,
// and the commands stay on the stage until the simulator answers again, then go out once each.
TEST_F(SessionTest, CommandsWaitForAnUnreachableSimulatorWithoutBlockingTheDrawingStep) {
    Simulator sim;
    LiveSessionCore core;
    ASSERT_EQ(core.prepare(configFor(sim)), "/Scenes/Plant.usd");
    sim.pause();  // accepts connections, answers nothing
    setWorld("qv:state", 1);
    setWorld("qv:speed", 2.0f);
    std::chrono::steady_clock::duration longest{};
    const auto timedDraw = [&] {
        const auto begin = std::chrono::steady_clock::now();
        core.updateFullFrame();
        longest = std::max(longest, std::chrono::steady_clock::now() - begin);
    };
    ASSERT_EQ(core.start(_stageId), 0);  // both commands pending at start
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (std::chrono::steady_clock::now() < until) {
        timedDraw();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    EXPECT_FALSE(core.isConnected());
    EXPECT_EQ(getWorld<int>("qv:state"), 1);
    EXPECT_EQ(getWorld<float>("qv:speed"), 2.0f);

    sim.resume();
    EXPECT_TRUE(drawUntil(core, [&] {
        timedDraw();
        return getWorld<int>("qv:state") == 0 && getWorld<float>("qv:speed") == 0.0f;
    }));
    EXPECT_EQ(sim.targetsOf("/omni_start_stop").size(), 1u);
    const std::vector<std::string> speeds = sim.targetsOf("/omni_set_speed");
    ASSERT_EQ(speeds.size(), 1u);
    EXPECT_TRUE(endsWith(speeds[0], "&speed=2.000000")) << speeds[0];
    EXPECT_LT(longest, std::chrono::seconds(1));
    core.stop();
}

TEST_F(SessionTest, CommandsThatStayZeroSendNothing) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return sim.targetsOf("/omni_frame").size() >= 20; }));
    core.stop();
    EXPECT_TRUE(sim.targetsOf("/omni_start_stop").empty());
    EXPECT_TRUE(sim.targetsOf("/omni_set_speed").empty());
}

// A simulator that makes frames more slowly than the connector polls answers most requests with
// no frame. A full frame asked for after a gap must still come.
TEST_F(SessionTest, FullFrameRequestOutlivesAnswersWithoutAFrame) {
    ASSERT_NO_FATAL_FAILURE(startSession({"--fps", "4", "--frame-gap", "3"}));
    LiveSessionCore& core = session().core;
    const auto fullFrames = [&] { return _log.count("] Full frame"); };
    // The first full frame, then the one asked for after the gap at the third frame.
    EXPECT_TRUE(drawUntil(core, [&] { return fullFrames() >= 2; }));
    core.stop();
}

// The simulator restarts on the same address and forgets every key: the session authenticates
// again and goes on; with a password it no longer takes, it keeps trying at the retry pace.
TEST_F(SessionTest, RestartedSimulatorIsJoinedAgain) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));

    sim.stop();
    sim.restart({"--password", "changed"});
    ASSERT_TRUE(drawUntil(core, [&] { return sim.targetsOf("/connect").size() >= 2; }));
    const size_t connects = sim.targetsOf("/connect").size();
    for (int i = 0; i < 150; ++i) {  // three seconds
        core.updateFullFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(core.isConnected());
    EXPECT_LE(sim.targetsOf("/connect").size(), connects + 4);  // about one a second
    EXPECT_TRUE(_log.contains("The simulator refused the session key; authenticating again"));

    sim.stop();
    sim.restart();
    const size_t framesBefore = sim.targetsOf("/omni_frame").size();
    EXPECT_TRUE(drawUntil(core, [&] {
        return core.isConnected() && sim.targetsOf("/omni_frame").size() > framesBefore + 3;
    }));
    EXPECT_TRUE(_log.contains("Authenticated again"));
    // The new key's first frame is a full one, and the scene parameters came again.
    const std::vector<std::string> params = sim.targetsOf("/omni_params");
    EXPECT_FALSE(params.empty());
    EXPECT_TRUE(drawUntil(core, [&] { return !activePoolPrims().empty(); }));
    core.stop();
}

TEST_F(SessionTest, StartAfterAFailedPrepareIsRefused) {
    Simulator sim;
    LiveSessionCore core;
    EXPECT_EQ(core.prepare(configFor(sim, "not-the-password")), "");
    EXPECT_EQ(core.start(_stageId), 1);
    EXPECT_TRUE(_log.contains("not prepared"));
    for (int i = 0; i < 10; ++i) {
        core.updateFullFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(sim.targetsOf("/omni_frame").empty());
    EXPECT_FALSE(hasPrim(kSessionRoot));
    core.stop();
}

// The second session on the same core starts on an empty session root: it asks for a full frame
// and shows the elements again.
TEST_F(SessionTest, StopThenStartOnTheSameCoreShowsTheSceneAgain) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return !activePoolPrims().empty() && !pallets().empty(); }));
    core.stop();
    EXPECT_FALSE(hasPrim(kSessionRoot));

    const size_t framesBefore = sim.targetsOf("/omni_frame").size();
    ASSERT_EQ(core.start(_stageId), 0);
    ASSERT_TRUE(drawUntil(core, [&] { return !activePoolPrims().empty() && !pallets().empty(); }));
    // The first request of the new session asks for a full frame; a request that the stop cut
    // short may still reach the simulator's log just after the count was taken.
    ASSERT_TRUE(
        drawUntil(core, [&] { return sim.targetsOf("/omni_frame").size() > framesBefore + 1; }));
    const std::vector<std::string> frames = sim.targetsOf("/omni_frame");
    EXPECT_TRUE(endsWith(frames[framesBefore], "&fullframe=true") ||
                endsWith(frames[framesBefore + 1], "&fullframe=true"))
        << frames[framesBefore] << " " << frames[framesBefore + 1];
    core.stop();
}

// Trucks that enter while the user has the session root deactivated are skipped; once it is
// active again a full frame brings them.
TEST_F(SessionTest, ElementsSkippedWhileTheSessionRootWasInactiveComeWithAFullFrame) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return !activePoolPrims().empty(); }));
    const pxr::SdfPath root(kSessionRoot);
    _stage->GetPrimAtPath(root).SetActive(false);
    // A truck enters every few seconds.
    ASSERT_TRUE(drawUntil(core, [&] { return _log.contains("are skipped until it is back"); }));
    const size_t framesBefore = sim.targetsOf("/omni_frame").size();
    _stage->GetPrimAtPath(root).SetActive(true);
    EXPECT_TRUE(drawUntil(core, [&] {
        const std::vector<std::string> frames = sim.targetsOf("/omni_frame");
        for (size_t i = framesBefore; i < frames.size(); ++i) {
            if (endsWith(frames[i], "&fullframe=true")) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_TRUE(drawUntil(core, [&] { return activePoolPrims().size() >= 6; }));
    core.stop();
}

// Start/stop toggles the model: one request set on the stage is sent once, whether the answer
// comes, comes as a failure, or never comes; the stage command is reset and the outcome logged.
TEST_F(SessionTest, StartStopIsSentOnceWhateverBecomesOfItsAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> simulatorArgs;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"answered", {}, "Start/stop request delivered"},
        {"answered after the inactivity bound",
         {"--delay", "/omni_start_stop=2"},
         "The start/stop request got no answer; it may have reached the simulator, so it is not "
         "sent again"},
        {"answered with a server error",
         {"--status", "/omni_start_stop=500"},
         "The simulator answered the start/stop request with status 500; it is not sent again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startSession(
            c.simulatorArgs, [](Configuration& config) { config.requestInactivity = 400; }));
        Simulator& sim = session().sim;
        LiveSessionCore& core = session().core;
        ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
        setWorld("qv:state", 1);
        ASSERT_TRUE(drawUntil(
            core, [&] { return getWorld<int>("qv:state") == 0; }, std::chrono::seconds(10)));
        EXPECT_TRUE(_log.contains(c.logged));
        // Past the late answer, with the session connected again: nothing more goes out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        drawUntil(core, [&] { return std::chrono::steady_clock::now() > until; });
        EXPECT_TRUE(core.isConnected());
        EXPECT_EQ(sim.targetsOf("/omni_start_stop").size(), 1u);
        core.stop();
    }
}

// A start/stop request that the fetch thread sent just before the user stopped the session is
// done: stop resets it on the stage, and the next session does not send it again.
TEST_F(SessionTest, StartStopSentJustBeforeStopIsNotSentAgainByTheNextSession) {
    struct Case {
        const char* name;
        const char* delay;               // how long the simulator holds the answer
        std::chrono::milliseconds wait;  // between the request's arrival and stop
    };
    const std::vector<Case> cases = {
        {"answered before stop", "/omni_start_stop=0.3", std::chrono::milliseconds(1000)},
        {"still waiting for its answer at stop", "/omni_start_stop=30",
         std::chrono::milliseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startSession({"--delay", c.delay}));
        Simulator& sim = session().sim;
        LiveSessionCore& core = session().core;
        ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
        setWorld("qv:state", 1);
        // No drawing pass after the request is out: only stop can take its outcome.
        ASSERT_TRUE(drawUntil(core, [&] { return !sim.targetsOf("/omni_start_stop").empty(); }));
        std::this_thread::sleep_for(c.wait);
        core.stop();
        EXPECT_EQ(getWorld<int>("qv:state"), 0);

        ASSERT_EQ(core.start(_stageId), 0);
        ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
        const size_t frames = sim.targetsOf("/omni_frame").size();
        ASSERT_TRUE(
            drawUntil(core, [&] { return sim.targetsOf("/omni_frame").size() > frames + 5; }));
        EXPECT_EQ(sim.targetsOf("/omni_start_stop").size(), 1u);
        core.stop();
    }
}

// A speed the simulator keeps failing is tried again at a slower pace, while frames go on.
TEST_F(SessionTest, FailingSpeedRequestNeverHoldsUpTheFrames) {
    ASSERT_NO_FATAL_FAILURE(startSession({"--status", "/omni_set_speed=500"}));
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
    setWorld("qv:speed", 2.0f);
    ASSERT_TRUE(drawUntil(core, [&] { return !sim.targetsOf("/omni_set_speed").empty(); }));
    const size_t frames = sim.targetsOf("/omni_frame").size();
    bool alwaysConnected = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    drawUntil(core, [&] {
        alwaysConnected = alwaysConnected && core.isConnected();
        return std::chrono::steady_clock::now() > until;
    });
    EXPECT_TRUE(alwaysConnected);
    EXPECT_GT(sim.targetsOf("/omni_frame").size(), frames + 10);
    const size_t speeds = sim.targetsOf("/omni_set_speed").size();
    EXPECT_GE(speeds, 2u);                         // tried again
    EXPECT_LE(speeds, 4u);                         // about once a second, then less often
    EXPECT_EQ(getWorld<float>("qv:speed"), 2.0f);  // not done: it stays on the stage
    core.stop();
}

TEST_F(SessionTest, SpeedAuthoredAsADoubleIsSentAndReset) {
    pxr::UsdPrim world = _stage->GetPrimAtPath(pxr::SdfPath("/World"));
    world.RemoveProperty(pxr::TfToken("qv:speed"));
    world.CreateAttribute(pxr::TfToken("qv:speed"), pxr::SdfValueTypeNames->Double).Set(0.0);
    ASSERT_NO_FATAL_FAILURE(startSession());
    Simulator& sim = session().sim;
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
    setWorld("qv:speed", 2.5);
    ASSERT_TRUE(drawUntil(
        core, [&] { return getWorld<double>("qv:speed") == 0.0; }, std::chrono::seconds(5)));
    const std::vector<std::string> speeds = sim.targetsOf("/omni_set_speed");
    ASSERT_EQ(speeds.size(), 1u);
    EXPECT_TRUE(endsWith(speeds[0], "&speed=2.500000")) << speeds[0];
    core.stop();
}

// No session runs after a start on a stage that is not in the cache, nor after stop: the
// session reports itself not connected at once, and the failed start names the id.
TEST_F(SessionTest, NoSessionRunsAfterAFailedStartOrAStop) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    LiveSessionCore& core = session().core;
    ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
    const uint64_t missing = _stageId + 1000000;
    EXPECT_EQ(core.start(missing), 1);
    EXPECT_FALSE(core.isConnected());
    EXPECT_TRUE(_log.contains("[ERROR][start:"));
    EXPECT_TRUE(_log.contains("no stage with id " + std::to_string(missing)));

    ASSERT_EQ(core.start(_stageId), 0);
    ASSERT_TRUE(drawUntil(core, [&] { return core.isConnected(); }));
    core.stop();
    EXPECT_FALSE(core.isConnected());
}

// A port number outside the TCP range would be taken modulo 65536 and reach another port: here
// the simulator's own.
TEST_F(SessionTest, PortOutsideTheRangeIsRefused) {
    Simulator sim;
    for (const std::string& port : {std::to_string(sim.port() + 65536), std::string("0"),
                                    std::string("-1"), std::string("+65536")}) {
        SCOPED_TRACE(port);
        Configuration config = configFor(sim);
        config.port = port;
        LiveSessionCore core;
        EXPECT_EQ(core.prepare(config), "");
        EXPECT_TRUE(_log.contains("[ERROR][prepare:"));
        EXPECT_TRUE(_log.contains("Port " + port + " is outside 1..65535"));
        EXPECT_EQ(core.start(_stageId), 1);
    }
    EXPECT_TRUE(sim.targets().empty());
}

// Each answer comes well within the inactivity bound, but the two together take longer than
// prepare may.
TEST_F(SessionTest, PrepareIsBoundedAsAWhole) {
    Simulator sim({"--delay", "/connect=1", "--delay", "/omni_params=1"});
    Configuration config = configFor(sim);
    config.prepareTimeLimit = 1500;
    LiveSessionCore core;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(core.prepare(config), "");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(_log.contains("[ERROR][prepare:"));
    EXPECT_TRUE(_log.contains("did not arrive within the prepare time limit of 1500 ms"));
    EXPECT_EQ(core.start(_stageId), 1);
}

struct GateCase {
    int64_t now;
    int64_t last;
    int32_t frameTime;
    bool open;
};

TEST(PacingGate, OpensOncePerFrameTime) {
    const std::vector<GateCase> cases = {
        {1000, 0, 30, true},     // never passed
        {1000, 990, 30, false},  // 10 ms later
        {1000, 971, 30, false},  // 29 ms later
        {1000, 970, 30, true},   // a whole period later
        {1000, 1000, 0, true},   // no pacing
        {1000, 5000, 30, true},  // the clock stepped back: drawing does not stall
    };
    for (const GateCase& c : cases) {
        EXPECT_EQ(LiveSessionCore::pacingGateOpen(c.now, c.last, c.frameTime), c.open)
            << c.now << " " << c.last << " " << c.frameTime;
    }
}

}  // namespace
