// A population turning over, as the drawing step sees it: a pool of N prims, a generation of N
// elements shown, all of them retired for a second, then a new generation with new ids. Every
// drawing pass is timed as the application thread would feel it, beside boost::json::parse of
// one frame document measured in the same run.
//
//   scene_churn_bench [elements=20000] [--full-frames]
//
// A frame offered every pass, as at 30 frames a second offered and drawn. As the drawing step,
// a pass goes on with the frame the last one left unfinished, or takes the next one and applies
// it (held-back values first, or dropped for a full frame) within the edit budget, and after a
// frame it went on with, takes the next one while time is left; without one, it writes
// held-back values and authors queued activations. What is left of a pass
// makes owed pool prims.
#include <quorvel/connector/Configuration.h>
#include <quorvel/connector/FrameParser.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/OmniverseSceneUpdater.h>
#include <quorvel/connector/UsdHelper.h>

#include <carb/Framework.h>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SyntheticFrame.h"

using namespace QuorvelOmniverseConnector;

namespace {

constexpr int kGenerationPasses = 150;  // 5 s of frames at 30 a second
constexpr int kGapPasses = 30;          // the second with no element

double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What one phase of the turnover cost the drawing step.
struct Phase {
    const char* label;
    std::vector<double> passes;
    int shownAfter = -1;  // passes until nothing was held back any more; -1: not within it
    size_t behind = 0;    // frames offered and not yet taken when the phase ended
};

}  // namespace

int main(int argc, char** argv) {
    carb::Framework* framework =
        carb::acquireFramework("scene_churn_bench", carb::kFrameworkVersion);
    const std::string fabricPlugin = carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
    if (framework == nullptr || !framework->loadPlugin(fabricPlugin.c_str())) {
        std::fprintf(stderr, "cannot load the Fabric plugin %s\n", fabricPlugin.c_str());
        return 1;
    }
    int count = 20000;
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--full-frames") {
            full = true;
        } else if (std::atoi(argv[i]) > 0) {
            count = std::atoi(argv[i]);
        } else {
            std::fprintf(stderr, "usage: scene_churn_bench [elements>0] [--full-frames]\n");
            return 2;
        }
    }

    // The frames in the order the session meets them, parsed as the fetch thread does (an
    // incremental frame's dropped ids become removals once).
    std::map<std::string, std::set<std::string>> sessionElements;
    long nextId = 0;
    auto parse = [&](const std::string& document) {
        return FrameParser::parseFrame(document, sessionElements);
    };
    std::vector<FrameQueueItem::Ptr> first;
    std::vector<FrameQueueItem::Ptr> next;
    std::vector<std::string> documents;
    for (int frame = 0; frame < 4; ++frame) {
        documents.push_back(qvbench::syntheticFrame(count, frame, nextId++, full, "g0"));
        first.push_back(parse(documents.back()));
    }
    const std::string emptyDocument =
        "{\"id\": 0, \"fullFrame\": " + std::string(full ? "true" : "false") +
        ", \"staticsAttributes\": [], \"staticsVariants\": [], \"populations\": [{\"path\": \"" +
        qvbench::kPopulation + "\", \"ids\": [], \"attributes\": [], \"variants\": []}]}";
    const FrameQueueItem::Ptr retiring = parse(emptyDocument);
    const FrameQueueItem::Ptr empty = parse(emptyDocument);
    for (int frame = 0; frame < 4; ++frame) {
        next.push_back(parse(qvbench::syntheticFrame(count, frame, nextId++, full, "g1")));
    }

    UsdStageRefPtr stage = UsdStage::CreateInMemory("churn.usda");
    // The synthetic elements' colour attribute, brought to every pool prim by the asset.
    const TfToken color("qv:color");
    stage->DefinePrim(SdfPath("/cube"), TfToken("Cube"))
        .CreateAttribute(color, SdfValueTypeNames->Float3)
        .Set(pxr::GfVec3f(0.0f));
    const UsdStageCache::Id id = UsdUtilsStageCache::Get().Insert(stage);
    OmniverseConnectorPtr connector = OmniverseConnector::get();
    if (!connector->start(static_cast<uint64_t>(id.ToLongInt()))) {
        std::fprintf(stderr, "could not attach the bench stage\n");
        return 1;
    }
    OmniverseSceneUpdaterPtr updater = OmniverseSceneUpdater::makePtr(connector);
    updater->setActivationBudget(std::chrono::milliseconds(Configuration().editBudgetMs));
    std::map<std::string, PopulationInfo> infos;
    infos[qvbench::kPopulation].assets = {"cube"};
    infos[qvbench::kPopulation].cacheSize = count;
    const double prepareMs = millisecondsOf([&] { updater->prepareCache(infos); });
    // The stand-in composes no references: there, pool prims are given the attribute the asset
    // would bring as they are made, outside the timed passes.
    size_t poolSeen = 0;
    auto giveColor = [&] {
        size_t at = 0;
        for (const pxr::UsdPrim& prim :
             stage->GetPrimAtPath(SdfPath(UsdHelper::sessionPrimPath)).GetAllChildren()) {
            if (at++ >= poolSeen && !prim.HasAttribute(color)) {
                prim.CreateAttribute(color, SdfValueTypeNames->Float3);
            }
        }
        poolSeen = at;
    };
    giveColor();

    // A frame is offered every other pass; a pass goes on with a frame the last one left
    // unfinished, or takes the next offered one, as the drawing step does.
    const auto budget = std::chrono::milliseconds(Configuration().editBudgetMs);
    std::deque<FrameQueueItem::Ptr> offered;
    FrameQueueItem::Ptr inProgress;
    size_t nextItem = 0;
    int frameNumber = 0;
    const auto takeOffered = [&](std::chrono::steady_clock::time_point until) {
        inProgress = offered.front();
        offered.pop_front();
        if (inProgress->isFull) {
            updater->clearDelayedUpdates();
        } else {
            updater->postDelayedUpdates(until);
        }
        nextItem = 0;
        ++frameNumber;
    };
    auto pass = [&] {
        return millisecondsOf([&] {
            const auto until = std::chrono::steady_clock::now() + budget;
            if (!inProgress && !offered.empty()) {
                takeOffered(until);
            }
            if (!inProgress) {
                if (!updater->delayedUpdates().empty()) {
                    updater->postDelayedUpdates(until);
                }
                updater->authorActivations();
            }
            // A frame that took several passes: what is left of the pass goes to the next one.
            bool resumed = inProgress && nextItem > 0;
            while (inProgress && updater->applyFrame(*inProgress, frameNumber, nextItem, until)) {
                inProgress.reset();
                if (!resumed || offered.empty() || std::chrono::steady_clock::now() >= until) {
                    break;
                }
                takeOffered(until);
                resumed = false;
            }
            updater->makeOwedPoolPrims(until);
        });
    };
    // Every element shown with its values; frames may still wait (see behind).
    auto settled = [&] {
        return !inProgress && !updater->activationsQueued() && updater->delayedUpdates().empty();
    };
    Phase shown{"first generation of N elements shown", {}};
    Phase retired{"all N retired", {}};
    Phase shownNext{"next generation of N elements shown", {}};
    std::vector<double> parseMs;
    for (Phase* phase : {&shown, &retired, &shownNext}) {
        const int passes = phase == &retired ? kGapPasses : kGenerationPasses;
        for (int p = 0; p < passes; ++p) {
            const FrameQueueItem::Ptr frame = phase == &shown     ? first[p % first.size()]
                                              : phase == &retired ? (p == 0 ? retiring : empty)
                                                                  : next[p % next.size()];
            // As the session's queue: a full frame makes the frames waiting before it moot.
            if (frame->isFull) {
                offered.clear();
            }
            offered.push_back(frame);
            phase->passes.push_back(pass());
            giveColor();
            if (phase->shownAfter < 0 && settled()) {
                phase->shownAfter = p + 1;
            }
            if (p + 1 == passes) {
                phase->behind = offered.size() + (inProgress ? 1 : 0);
            }
            if (p % 10 == 0) {
                parseMs.push_back(millisecondsOf([&] {
                    if (boost::json::parse(documents[p % documents.size()]).is_null()) {
                        std::abort();
                    }
                }));
            }
        }
    }
    // The last frames offered are drawn before the count is checked.
    while (inProgress || !offered.empty()) {
        pass();
    }
    if (updater->allPrims().size() != static_cast<size_t>(count)) {
        std::fprintf(stderr, "turnover went wrong: %zu elements recorded, not %d\n",
                     updater->allPrims().size(), count);
        return 1;
    }
    const double baseline = median(parseMs);
    std::printf(
        "%d elements turning over, every frame marked full: %s; a frame offered per "
        "pass\n",
        count, full ? "yes" : "no");
    std::printf("%-44s %9.2f ms\n", "baseline: boost::json::parse of a frame", baseline);
    std::printf("%-44s %9.2f ms %7.2fx parse\n", "prepareCache (the pool made at start)", prepareMs,
                prepareMs / baseline);
    for (const Phase* phase : {&shown, &retired, &shownNext}) {
        const auto longestAt = std::max_element(phase->passes.begin(), phase->passes.end());
        const double longest = *longestAt;
        const long at = longestAt - phase->passes.begin();
        std::printf("%-44s longest pass %7.2f ms %7.2fx parse (pass %ld), median %6.2f ms; ",
                    phase->label, longest, longest / baseline, at, median(phase->passes));
        if (phase->shownAfter > 0) {
            std::printf("shown after %d passes", phase->shownAfter);
        } else {
            std::printf("not shown within %zu passes", phase->passes.size());
        }
        std::printf(", %zu frames behind at its end\n", phase->behind);
    }
    updater.reset();
    connector->removeSessionPrim();
    UsdUtilsStageCache::Get().Erase(id);
    return 0;
}
