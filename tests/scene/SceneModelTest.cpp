// Random frames through the parser and applyFrame, as the drawing step applies them, checked
// after every frame against a small model of what the stage must show: elements joining,
// leaving and reused in one frame, values and variants on and below their prims, full frames,
// the session root switched off for a while or removed. On the real USD library the items below
// elements reach prims that come through references.
#include "SceneFixture.h"

#include <quorvel/connector/FrameParser.h>
#include <quorvel/connector/UsdHelper.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "SceneModel.h"

using namespace scene_test;
using qvtest::SceneModel;

namespace {

class SceneModelTest : public SceneFixture, public ::testing::WithParamInterface<unsigned> {
  protected:
    void SetUp() override {
        SceneFixture::SetUp();
        SceneModel::authorStage(stage);
        FrameParser::parseSceneParams(SceneModel::sceneParams(), populations);
        updater->prepareCache(populations);
    }

    // The element each recorded element's prim shows, as the updater keeps them.
    SceneModel::Shown recorded() const {
        SceneModel::Shown shown;
        for (const auto& [element, prim] : updater->allPrims()) {
            shown[element] = pathOf(prim);
        }
        return shown;
    }

    std::set<std::string> pending() const {
        std::set<std::string> elements;
        for (const auto& entry : updater->delayedUpdates()) {
            elements.insert(entry.first);
        }
        return elements;
    }

    void setRootActive(bool active) {
        ASSERT_TRUE(usdPrim(UsdHelper::sessionPrimPath).SetActive(active));
    }
};

TEST_P(SceneModelTest, EveryFrameShowsWhatTheModelSays) {
    SceneModel model(GetParam(), SceneModel::kComposes);
    std::mt19937 random(GetParam());
    std::map<std::string, std::set<std::string>> sessionElements;
    bool askFull = true;  // as a new session asks
    int outageFrames = 0;
    int checked = 0;
    // What USD says of bad calls goes to the standard error; released also when a check fails.
    LogCapture errors(LogCapture::kStandardError);
    for (int step = 0; step < 200; ++step) {
        // The user switches the session root off for a few frames, or removes it, between two
        // application updates.
        const unsigned roll = random() % 100;
        if (outageFrames == 0 && roll < 5) {
            setRootActive(false);
            outageFrames = 1 + static_cast<int>(random() % 3);
        } else if (outageFrames == 0 && roll < 7) {
            stage->RemovePrim(SdfPath(UsdHelper::sessionPrimPath));
        }

        const FrameQueueItem::Ptr frame =
            FrameParser::parseFrame(model.nextFrame(askFull), sessionElements);
        ASSERT_TRUE(frame);
        if (frame->isFull) {
            askFull = false;
            updater->clearDelayedUpdates();
        } else {
            updater->postDelayedUpdates();
        }
        updater->applyFrame(*frame, static_cast<int>(frame->id));
        if (outageFrames > 0 && --outageFrames == 0) {
            setRootActive(true);
        }
        // As the session core does after drawing.
        if (updater->takeOutageEnded()) {
            updater->prepareCache(populations);
            askFull = true;
        }
        // Out of step only while the root is off, or until the full frame asked for arrives.
        if (outageFrames == 0 && !askFull) {
            const std::string differences =
                model.compare(stage, connector->getUsdrtStage(), recorded(), pending());
            ASSERT_EQ(differences, "") << "seed " << GetParam() << ", frame " << frame->id;
            expectRecordsConsistent();
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    errors.stop();
    EXPECT_EQ(errors.text().find("Coding Error"), std::string::npos) << errors.text();

    // Everything the session made goes with it, the parents of unpooled elements included.
    updater.reset();
    connector->removeSessionPrim();
    EXPECT_FALSE(usdPrim(SceneModel::kFreeParent).IsValid());
    EXPECT_FALSE(usdPrim(UsdHelper::sessionPrimPath).IsValid());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SceneModelTest, ::testing::Range(1u, 9u));

}  // namespace
