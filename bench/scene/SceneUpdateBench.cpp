// Applying a frame of moving pooled elements to the stage, beside parsing the same frame's JSON
// document (boost::json::parse) in the same run; prints medians and their ratios.
//
//   scene_bench [elements=10000] [repeats=15] [--steady-only]
//
// The document has the simulator's synthetic shape: per element one "position" MTX text of 16
// numbers and one "qv:color" float3 text. Measurements alternate between the baseline and the
// measured work, so that a noisy neighbour slows both alike.
#include <quorvel/connector/AttributesHelper.h>
#include <quorvel/connector/FrameParser.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/OmniverseSceneUpdater.h>
#include <quorvel/connector/UsdHelper.h>

#include "SyntheticFrame.h"

#include <carb/Framework.h>
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace QuorvelOmniverseConnector;

namespace {

using qvbench::kPopulation;

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A fresh stage in the stage cache, attached, with a new updater whose one population has a
// pool of `cacheSize` prims.
struct Session {
    UsdStageRefPtr stage;
    UsdStageCache::Id id;
    OmniverseConnectorPtr connector;
    OmniverseSceneUpdaterPtr updater;
    double prepareSeconds = 0;

    explicit Session(int cacheSize) {
        stage = UsdStage::CreateInMemory("bench.usda");
        id = UsdUtilsStageCache::Get().Insert(stage);
        connector = OmniverseConnector::get();
        if (!connector->start(static_cast<uint64_t>(id.ToLongInt()))) {
            std::fprintf(stderr, "could not attach the bench stage\n");
            std::exit(1);
        }
        updater = OmniverseSceneUpdater::makePtr(connector);
        std::map<std::string, PopulationInfo> infos;
        infos[kPopulation].assets = {"cube"};
        infos[kPopulation].cacheSize = cacheSize;
        prepareSeconds = secondsOf([&] { updater->prepareCache(infos); });
    }
    ~Session() {
        updater.reset();
        connector->removeSessionPrim();
        UsdUtilsStageCache::Get().Erase(id);
    }

    void apply(const FrameQueueItem& frame) {
        updater->applyFrame(frame, static_cast<int>(frame.id));
    }
};

void printRow(const char* what, double seconds, double baseline, int count) {
    std::printf("%-58s %9.3f ms %8.1f ns/element %6.2fx parse\n", what, seconds * 1e3,
                seconds * 1e9 / count, seconds / baseline);
}

}  // namespace

int main(int argc, char** argv) {
    // As the application does: the framework runs and the Fabric plugin is loaded.
    carb::Framework* framework = carb::acquireFramework("scene_bench", carb::kFrameworkVersion);
    const std::string fabricPlugin = carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
    if (framework == nullptr || !framework->loadPlugin(fabricPlugin.c_str())) {
        std::fprintf(stderr, "cannot load the Fabric plugin %s\n", fabricPlugin.c_str());
        return 1;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 15;
    // For profiling the per-frame path alone.
    const bool steadyOnly = argc > 3 && std::string(argv[3]) == "--steady-only";
    if (count <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: scene_bench [elements>0] [repeats>0]\n");
        return 2;
    }

    // Four distinct frames, cycled, as the simulator serves them.
    std::vector<std::string> documents;
    for (int frame = 0; frame < 4; ++frame) {
        documents.push_back(qvbench::syntheticFrame(count, frame, frame, frame == 0));
    }
    std::map<std::string, std::set<std::string>> sessionElements;
    std::vector<FrameQueueItem::Ptr> frames;
    for (const std::string& document : documents) {
        frames.push_back(FrameParser::parseFrame(document, sessionElements));
    }
    std::printf("%d elements, %zu items per frame, document %.1f KiB, median of %d runs\n\n", count,
                frames[0]->attrItems.size(), documents[0].size() / 1024.0, repeats);

    std::vector<double> parse;
    auto parseOnce = [&](int i) {
        parse.push_back(secondsOf([&] {
            boost::json::value document = boost::json::parse(documents[i % documents.size()]);
            if (document.is_null()) {
                std::abort();
            }
        }));
    };

    // First frames: every element created, from a full pool, a pool of one (it grows as it
    // goes) and without pool (a prim made at each element's own path).
    struct FirstFrame {
        const char* label;
        int cacheSize;
        std::vector<double> prepare;
        std::vector<double> apply;
    };
    std::vector<FirstFrame> firstFrames = {
        {"first frame, pool of N prims (creates N elements)", count, {}, {}},
        {"first frame, pool of 1 prim (grows to N)", 1, {}, {}},
        {"first frame, no pool (N prims at element paths)", 0, {}, {}},
    };
    const int firstFrameRepeats = steadyOnly ? 0 : std::max(1, std::min(repeats, 5));
    for (int r = 0; r < firstFrameRepeats; ++r) {
        for (FirstFrame& first : firstFrames) {
            parseOnce(r);
            Session session(first.cacheSize);
            first.prepare.push_back(session.prepareSeconds);
            first.apply.push_back(secondsOf([&] { session.apply(*frames[0]); }));
        }
    }

    // Steady state: every element live, each item written at once.
    Session session(count);
    session.apply(*frames[0]);
    for (const auto& element : session.updater->allPrims()) {
        const std::string path = element.second.GetPath().GetString();
        session.stage->GetPrimAtPath(SdfPath(path))
            .CreateAttribute(TfToken("qv:color"), SdfValueTypeNames->Float3);
    }
    session.updater->postDelayedUpdates();
    std::vector<double> apply;
    for (int r = 0; r < repeats; ++r) {
        parseOnce(r);
        const FrameQueueItem& frame = *frames[1 + r % 3];
        apply.push_back(secondsOf([&] {
            session.updater->postDelayedUpdates();
            session.apply(frame);
        }));
    }
    if (!session.updater->delayedUpdates().empty() ||
        session.updater->allPrims().size() != static_cast<size_t>(count)) {
        std::fprintf(stderr, "steady state went wrong: elements were created or deferred\n");
        return 1;
    }

    const double baseline = median(parse);
    printRow("baseline: boost::json::parse of the frame document", baseline, baseline, count);
    printRow("apply a frame of live pooled elements (target <= 1.5x)", median(apply), baseline,
             count);
    for (const FirstFrame& first : firstFrames) {
        if (first.apply.empty()) {
            continue;
        }
        printRow(first.label, median(first.apply), baseline, count);
        printRow("    before it: prepareCache (makes and fills the pool)", median(first.prepare),
                 baseline, count);
    }

    // The number conversion alone, on the frame's position texts: std::stod piece by piece (the
    // conversion the texts are defined by) against the reader the updater uses.
    std::vector<std::string> positions;
    for (const Item::Ptr& item : frames[1]->attrItems) {
        if (item->attribute == "position") {
            positions.emplace_back(item->value);
        }
    }
    std::vector<double> stodRuns;
    std::vector<double> readerRuns;
    double sink = 0;
    for (int r = 0; r < repeats; ++r) {
        stodRuns.push_back(secondsOf([&] {
            for (const std::string& text : positions) {
                size_t start = text.find(':') + 1;
                for (int i = 0; i < 16; ++i) {
                    const size_t comma = text.find(',', start);
                    sink += std::stod(text.substr(start, comma - start));
                    start = comma + 1;
                }
            }
        }));
        readerRuns.push_back(secondsOf([&] {
            std::array<double, 16> matrix{};
            for (const std::string& text : positions) {
                stringToPositionMatrix(text, matrix);
                sink += matrix[15];
            }
        }));
    }
    const double stodSeconds = median(stodRuns);
    std::printf("\n%-58s %9.3f ms %8.1f ns/text\n", "baseline: std::stod on 16 pieces per MTX text",
                stodSeconds * 1e3, stodSeconds * 1e9 / positions.size());
    std::printf("%-58s %9.3f ms %8.1f ns/text %6.2fx stod\n", "stringToPositionMatrix",
                median(readerRuns) * 1e3, median(readerRuns) * 1e9 / positions.size(),
                median(readerRuns) / stodSeconds);
    return sink == 0.123456 ? 1 : 0;  // keeps the conversions from being optimised away
}
