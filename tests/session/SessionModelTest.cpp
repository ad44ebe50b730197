// A whole session over random frames: the reference simulator replays them with their timing
// while the drawing step runs at the application's pace and the user switches the session root
// off, back on, and removes it; once the replay has ended the stage shows what the model says,
// and stopping removes everything the session made. On the real USD library the items below
// elements reach prims that come through references.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include <quorvel/connector/LiveSessionCore.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

#include "SceneModel.h"
#include "SessionFixture.h"
#include "TempDir.h"

using QuorvelOmniverseConnector::OmniverseConnector;
using qvtest::SceneModel;
using session_test::Configuration;
using session_test::LiveSessionCore;

namespace {

const std::string kSessionRoot = "/World/QV_Session";
constexpr int kFrames = 60;
constexpr double kFrameSeconds = 0.05;

// The model's frames as a capture the simulator replays, one every kFrameSeconds.
void writeCapture(SceneModel& model, const std::string& path) {
    std::ofstream capture(path);
    capture << R"({"format": "quorvel-capture", "version": 1, "source": "model", )"
            << R"("started": "2026-01-01T00:00:00Z", "sceneParams": )" << SceneModel::sceneParams()
            << "}\n";
    for (int i = 0; i < kFrames; ++i) {
        const std::string frame = model.nextFrame(i == 0);
        const bool full = frame.find("\"fullFrame\": true") != std::string::npos;
        capture << "{\"t\": " << i * kFrameSeconds << ", \"id\": " << i
                << ", \"fullFrame\": " << (full ? "true" : "false") << ", \"frame\": " << frame
                << "}\n";
    }
}

// The model's seed, and the drawing pass's edit budget: 0 makes every pass do the least it can,
// so that frames, held-back values and activations all go on over several passes.
using ModelRun = std::tuple<unsigned, int>;

class SessionModelTest : public session_test::SessionFixture<::testing::TestWithParam<ModelRun>> {
  protected:
    SessionModelTest() : SessionFixture("/Scenes/Model.usd") {}
    void authorStage() override { SceneModel::authorStage(_stage); }

    void setRootActive(bool active) {
        pxr::UsdPrim root = _stage->GetPrimAtPath(pxr::SdfPath(kSessionRoot));
        if (root.IsValid() || active) {
            _stage->OverridePrim(pxr::SdfPath(kSessionRoot)).SetActive(active);
        }
    }
};

TEST_P(SessionModelTest, AfterTheReplayTheStageShowsWhatTheModelSays) {
    const auto [seed, budgetMs] = GetParam();
    SceneModel model(seed, SceneModel::kComposes);
    qvtest::TempDir dir;
    writeCapture(model, dir.file("model.jsonl"));
    ASSERT_NO_FATAL_FAILURE(startSession(
        {"--replay", dir.file("model.jsonl"), "--replay-once"},
        [budgetMs = budgetMs](Configuration& config) { config.editBudgetMs = budgetMs; }));
    LiveSessionCore& core = session().core;

    // The replay lasts kFrames * kFrameSeconds; the user's doings fall inside it, and the
    // drawing step goes on for a while after it, as the application's updates do.
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    const auto at = [&](double seconds) {
        return began + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    };
    const auto end = at(kFrames * kFrameSeconds + 2.0);
    bool off = false;
    bool backOn = false;
    bool removed = false;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (!off && now >= at(0.8)) {
            setRootActive(false);
            off = true;
        } else if (off && !backOn && now >= at(1.2)) {
            setRootActive(true);
            backOn = true;
        } else if (!removed && now >= at(1.9)) {
            _stage->RemovePrim(pxr::SdfPath(kSessionRoot));
            removed = true;
        }
        core.updateFullFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }

    // A drawing step that does the least per pass is behind the replay when it ends: it goes on
    // until the stage shows the model, as the application's updates would.
    const usdrt::UsdStageRefPtr runtimeStage = OmniverseConnector::get()->getUsdrtStage();
    const auto differences = [&] {
        return model.compare(_stage, runtimeStage, model.shownByPosition(_stage, runtimeStage));
    };
    const auto catchUpEnd = Clock::now() + std::chrono::seconds(30);
    while (!differences().empty() && Clock::now() < catchUpEnd) {
        core.updateFullFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    EXPECT_EQ(differences(), "") << "seed " << seed << ", edit budget " << budgetMs << " ms\n"
                                 << _log.text();
    EXPECT_GT(model.liveCount(), 0u);
    EXPECT_GE(_log.count("was removed from the stage"), 1u);

    core.stop();
    EXPECT_FALSE(_stage->GetPrimAtPath(pxr::SdfPath(kSessionRoot)).IsValid());
    EXPECT_FALSE(_stage->GetPrimAtPath(pxr::SdfPath(SceneModel::kFreeParent)).IsValid());
}

INSTANTIATE_TEST_SUITE_P(SeedsAndBudgets, SessionModelTest,
                         ::testing::Combine(::testing::Values(11u, 12u, 13u),
                                            ::testing::Values(40, 0)));

TEST_F(SessionModelTest, PopulationsTheSceneParametersDoNotNameAreIgnoredAndSaidOnceEach) {
    // Every frame names the known population and a new one besides.
    qvtest::TempDir dir;
    {
        std::ofstream capture(dir.file("unknown.jsonl"));
        capture << R"({"format": "quorvel-capture", "version": 1, "sceneParams": )"
                << SceneModel::sceneParams() << "}\n";
        for (int i = 0; i < 20; ++i) {
            capture << "{\"t\": " << i * kFrameSeconds << ", \"id\": " << i
                    << R"(, "fullFrame": true, "frame": {"id": )" << i
                    << R"(, "fullFrame": true, "staticsAttributes": [], "staticsVariants": [], )"
                    << R"("populations": [{"path": "/World/Pop/", "ids": ["e0"], "attributes": [)"
                    << R"({"id": "e0", "path": "", "fieldName": "position", "value": )"
                    << R"("MTX:1,0,0,0,0,1,0,0,0,0,1,0,1000,0,0,1"}], "variants": []}, )"
                    << R"({"path": "/World/Other)" << i << R"(/", "ids": ["x", "y"], )"
                    << R"("attributes": [{"id": "x", "path": "", "fieldName": "position", )"
                    << R"("value": "MTX:1,0,0,0,0,1,0,0,0,0,1,0,7,0,0,1"}], "variants": []}]}})"
                    << "\n";
        }
    }
    ASSERT_NO_FATAL_FAILURE(startSession({"--replay", dir.file("unknown.jsonl"), "--replay-once"}));
    LiveSessionCore& core = session().core;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        core.updateFullFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    core.stop();
    size_t said = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string line =
            "Population /World/Other" + std::to_string(i) + "/ is not in the scene parameters";
        const size_t times = _log.count(line);
        if (times > 0) {
            ++said;
            EXPECT_EQ(times, 1u) << line;
        }
    }
    EXPECT_GT(said, 5u) << _log.text();
    EXPECT_FALSE(_stage->GetPrimAtPath(pxr::SdfPath("/World/Other1")).IsValid());
}

}  // namespace
