// The hand-over of the drawing step's requests to the fetch thread: each command goes out once
// per asking, a failed one may be asked again, and outcomes are read once.
#include <quorvel/connector/FetchRequests.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using QuorvelOmniverseConnector::FetchRequests;

TEST(FetchRequests, CommandsAreTakenOnceAndAskedAgainOnlyWhenIdle) {
    FetchRequests requests;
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

    requests.reportStartStop(true);
    requests.reportSpeed(2.0f, false);  // failed: the stage still holds it, asked again later
    requests.askStartStop();            // done but not yet taken by the drawing step: not again
    EXPECT_FALSE(requests.takeWork().startStop);

    FetchRequests::Outcome outcome = requests.takeOutcome();
    EXPECT_TRUE(outcome.startStopSent);
    EXPECT_FALSE(outcome.speedSent);
    outcome = requests.takeOutcome();  // read once
    EXPECT_FALSE(outcome.startStopSent);

    requests.askSpeed(3.0f);
    work = requests.takeWork();
    ASSERT_TRUE(work.speed);
    EXPECT_EQ(*work.speed, 3.0f);
    requests.reportSpeed(3.0f, true);
    outcome = requests.takeOutcome();
    ASSERT_TRUE(outcome.speedSent);
    EXPECT_EQ(*outcome.speedSent, 3.0f);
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
                requests.reportStartStop(true);
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        requests.askStartStop();
        if (requests.takeOutcome().startStopSent) {
            ++seen;
        }
    }
    fetch.join();
    seen += requests.takeOutcome().startStopSent ? 1 : 0;
    EXPECT_EQ(sent, seen);
}
