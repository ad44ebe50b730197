// The hand-over of the drawing step's requests to the fetch thread: each command goes out once
// per asking, a failed one may be asked again, and outcomes are read once.
#include <quorvel/connector/FetchRequests.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using QuorvelOmniverseConnector::FetchRequests;

TEST(FetchRequests, CommandsAreTakenOnceAndAskedAgainOnlyWhenIdle) {
    FetchRequests requests(std::chrono::milliseconds(0));  // a failed speed may go again at once
    requests.askStartStop();
    requests.askStartStop();  // already waiting
    requests.askSpeed(1.0f);
    requests.askSpeed(2.0f);  // a waiting speed takes the newer value
    FetchRequests::Work work = requests.takeWork();
    EXPECT_TRUE(work.startStop);
    ASSERT_TRUE(work.speed);
    EXPECT_EQ(*work.speed, 2.0f);
    EXPECT_FALSE(work.sceneParams);

    // In flight: asking again sends nothing more.
    requests.askStartStop();
    requests.askSpeed(3.0f);
    work = requests.takeWork();
    EXPECT_FALSE(work.startStop);
    EXPECT_FALSE(work.speed);

    requests.reportStartStop(200);
    requests.reportSpeed(2.0f, false);  // failed: the stage still holds it, asked again later
    requests.askStartStop();            // done but not yet taken by the drawing step: not again
    EXPECT_FALSE(requests.takeWork().startStop);

    FetchRequests::Outcome outcome = requests.takeOutcome();
    EXPECT_EQ(outcome.startStopAnswer, 200);
    EXPECT_FALSE(outcome.speedSent);
    outcome = requests.takeOutcome();  // read once
    EXPECT_FALSE(outcome.startStopAnswer);

    requests.askSpeed(3.0f);
    work = requests.takeWork();
    ASSERT_TRUE(work.speed);
    EXPECT_EQ(*work.speed, 3.0f);
    requests.reportSpeed(3.0f, true);
    outcome = requests.takeOutcome();
    ASSERT_TRUE(outcome.speedSent);
    EXPECT_EQ(*outcome.speedSent, 3.0f);
}

// A start/stop that may have reached the simulator is done, answered or not; one that certainly
// did not may be asked again.
TEST(FetchRequests, StartStopIsDoneOnceItMayHaveReachedTheSimulator) {
    FetchRequests requests;
    for (const int answer : {200, 500, 0}) {
        SCOPED_TRACE(answer);
        requests.askStartStop();
        ASSERT_TRUE(requests.takeWork().startStop);
        requests.reportStartStop(answer);
        requests.askStartStop();  // still on the stage until the drawing step resets it
        EXPECT_FALSE(requests.takeWork().startStop);
        EXPECT_EQ(requests.takeOutcome().startStopAnswer, answer);
    }
    requests.askStartStop();
    ASSERT_TRUE(requests.takeWork().startStop);
    requests.reportStartStop(std::nullopt);  // no connection
    EXPECT_FALSE(requests.takeOutcome().startStopAnswer);
    requests.askStartStop();
    EXPECT_TRUE(requests.takeWork().startStop);
}

// A failed speed waits before it goes again, longer after each further failure.
TEST(FetchRequests, FailedSpeedWaitsForItsRetryPause) {
    using namespace std::chrono_literals;
    FetchRequests requests(300ms);
    requests.askSpeed(2.0f);
    ASSERT_TRUE(requests.takeWork().speed);
    requests.reportSpeed(2.0f, false);
    requests.askSpeed(2.0f);
    EXPECT_FALSE(requests.takeWork().speed);
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(requests.takeWork().speed);
    requests.reportSpeed(2.0f, false);  // now 600 ms
    requests.askSpeed(2.0f);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(requests.takeWork().speed);
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(requests.takeWork().speed);
    requests.reportSpeed(2.0f, true);  // done: the next speed goes at once
    EXPECT_EQ(requests.takeOutcome().speedSent, 2.0f);
    requests.askSpeed(3.0f);
    EXPECT_TRUE(requests.takeWork().speed);
}

TEST(FetchRequests, SceneParametersComeBackOnceAndANewerDocumentWins) {
    FetchRequests requests;
    requests.askSceneParams();
    EXPECT_TRUE(requests.takeWork().sceneParams);
    requests.askSceneParams();  // one in flight already
    EXPECT_FALSE(requests.takeWork().sceneParams);
    requests.reportSceneParams(std::nullopt);  // failed: nothing to apply
    EXPECT_FALSE(requests.takeOutcome().sceneParams);

    requests.reportSceneParams(std::string("old"));
    requests.reportSceneParams(std::string("new"));
    const FetchRequests::Outcome outcome = requests.takeOutcome();
    ASSERT_TRUE(outcome.sceneParams);
    EXPECT_EQ(*outcome.sceneParams, "new");
    EXPECT_FALSE(requests.takeOutcome().sceneParams);
}

// Both threads at once, as in a session: every command asked for is reported exactly once.
TEST(FetchRequests, TwoThreadsSendEachCommandOnce) {
    FetchRequests requests;
    int sent = 0;
    int seen = 0;
    std::thread fetch([&] {
        for (int i = 0; i < 20000; ++i) {
            if (requests.takeWork().startStop) {
                ++sent;
                requests.reportStartStop(200);
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        requests.askStartStop();
        if (requests.takeOutcome().startStopAnswer) {
            ++seen;
        }
    }
    fetch.join();
    seen += requests.takeOutcome().startStopAnswer ? 1 : 0;
    EXPECT_EQ(sent, seen);
}
