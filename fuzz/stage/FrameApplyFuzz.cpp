// Whole frames applied to a fresh stage, as a session draws them: per input a new stage like the
// bundled plant's in the process's stage cache, attached through the process-wide connector, a
// new scene updater and element map, then each frame parsed and drawn item by item. An input is
// one document per line, at most kMaxFrames frames; a first line that is a scene-parameters
// document gives the populations (else the plant's). Only the standard conversion errors may
// leave a drawn frame, and the updater's records must stay consistent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <quorvel/connector/FrameParser.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/OmniverseSceneUpdater.h>
#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

#include <carb/Framework.h>

#include "FuzzCheck.h"

namespace QuorvelOmniverseConnector {
extern int primCounter;
}

using namespace QuorvelOmniverseConnector;

namespace {

using SessionElements = std::map<std::string, std::set<std::string>>;
using Populations = std::map<std::string, PopulationInfo>;

constexpr size_t kMaxFrames = 8;
// A pool is filled before the first frame; a large one only costs time here.
constexpr int32_t kMaxPoolSize = 32;

std::vector<std::string> lines(const std::string& input) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= input.size() && result.size() <= kMaxFrames) {
        const size_t end = std::min(input.find('\n', start), input.size());
        result.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

Populations plantPopulations() {
    Populations populations;
    populations["/World/Trucks/"] = PopulationInfo{{"cube"}, true, 8};
    populations["/World/Pallets/"] = PopulationInfo{{"circle"}, false, 0};
    return populations;
}

// The scene-parameters document on the first line, if it is one.
bool readPopulations(const std::string& line, Populations& populations) {
    if (line.find("\"scenePath\"") == std::string::npos) {
        return false;
    }
    try {
        FrameParser::parseSceneParams(line, populations);
    } catch (const std::exception&) {
        // Refused part way, as prepare would be; the populations read so far stay.
    }
    for (auto& entry : populations) {
        entry.second.cacheSize = std::min(entry.second.cacheSize, kMaxPoolSize);
    }
    return true;
}

// The plant model's stage: world settings, typed attributes on the gate, a variant set on the
// lamp, the parents of the populations.
UsdStageRefPtr plantStage() {
    UsdStageRefPtr stage = UsdStage::CreateInMemory("frame_apply_fuzz.usda");
    const TfToken xform("Xform");
    const pxr::UsdPrim world = stage->DefinePrim(SdfPath("/World"), xform);
    world.CreateAttribute(TfToken("qv:state"), SdfValueTypeNames->Int).Set(0);
    world.CreateAttribute(TfToken("qv:speed"), SdfValueTypeNames->Float).Set(0.0f);
    stage->DefinePrim(SdfPath("/World/Plant"), xform);
    const pxr::UsdPrim gate = stage->DefinePrim(SdfPath("/World/Plant/Gate"), xform);
    gate.CreateAttribute(TfToken("qv:open"), SdfValueTypeNames->Bool).Set(false);
    gate.CreateAttribute(TfToken("qv:angle"), SdfValueTypeNames->Float).Set(0.0f);
    gate.CreateAttribute(TfToken("qv:passes"), SdfValueTypeNames->Int).Set(0);
    gate.CreateAttribute(TfToken("qv:offset"), SdfValueTypeNames->Double3).Set(GfVec3d(0.0));
    gate.CreateAttribute(TfToken("qv:tint"), SdfValueTypeNames->Float3).Set(GfVec3f(1.0f));
    gate.CreateAttribute(TfToken("qv:label"), SdfValueTypeNames->String).Set("Gate A");
    gate.CreateAttribute(TfToken("qv:mode"), SdfValueTypeNames->Token).Set(TfToken("auto"));
    const pxr::UsdPrim lamp = stage->DefinePrim(SdfPath("/World/Plant/Lamp"), xform);
    UsdVariantSet color = lamp.GetVariantSets().AddVariantSet("color");
    color.AddVariant("red");
    color.AddVariant("green");
    color.SetVariantSelection("red");
    const pxr::UsdPrim forklift = stage->DefinePrim(SdfPath("/World/Plant/Forklift"), xform);
    forklift.CreateAttribute(TfToken("qv:carrying"), SdfValueTypeNames->Bool).Set(false);
    stage->DefinePrim(SdfPath("/World/Pallets"), xform);
    stage->DefinePrim(SdfPath("/World/Trucks"), xform);
    return stage;
}

// One drawn frame, as the session's drawing step draws it.
void drawFrame(OmniverseSceneUpdater& updater, const FrameQueueItem& frame) {
    if (frame.isFull) {
        updater.clearDelayedUpdates();
    } else {
        updater.postDelayedUpdates();
    }
    const int frameNumber = static_cast<int32_t>(frame.id);
    updater.applyFrame(frame, frameNumber);
}

void checkRecords(const OmniverseSceneUpdater& updater) {
    QV_FUZZ_CHECK(updater.allPrims().size() == updater.allPrimVersions().size(),
                  "element maps differ in size");
    auto version = updater.allPrimVersions().begin();
    for (const auto& entry : updater.allPrims()) {
        QV_FUZZ_CHECK(entry.first == version->first, "element maps name different elements");
        QV_FUZZ_CHECK(version->second != nullptr, "element without version record");
        ++version;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // As the application does: the framework runs and the Fabric plugin is loaded.
    carb::Framework* framework =
        carb::acquireFramework("frame_apply_fuzz", carb::kFrameworkVersion);
    const std::string fabricPlugin = carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
    if (framework == nullptr || !framework->loadPlugin(fabricPlugin.c_str())) {
        QV_FUZZ_CHECK(false, "cannot load the Fabric plugin");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> documents =
        lines(std::string(reinterpret_cast<const char*>(data), size));

    Populations populations;
    size_t first = 0;
    if (readPopulations(documents.front(), populations)) {
        first = 1;
    } else {
        populations = plantPopulations();
    }

    // Every input draws on a stage of its own, so prim names may repeat between inputs. Names
    // are interned for good by the stage library: numbering on would grow its token table with
    // every input, and libFuzzer would take that for a leak to chase after every input.
    primCounter = -1;
    const UsdStageRefPtr stage = plantStage();
    const UsdStageCache::Id stageId = UsdUtilsStageCache::Get().Insert(stage);
    const OmniverseConnectorPtr connector = OmniverseConnector::get();
    QV_FUZZ_CHECK(connector->start(static_cast<uint64_t>(stageId.ToLongInt())),
                  "the connector did not attach to the stage");
    {
        const OmniverseSceneUpdaterPtr updater = OmniverseSceneUpdater::makePtr(connector);
        updater->prepareCache(populations);
        SessionElements sessionElements;
        for (size_t i = first; i < documents.size() && i < first + kMaxFrames; ++i) {
            FrameQueueItem::Ptr frame;
            try {
                frame = FrameParser::parseFrame(documents[i], sessionElements);
            } catch (const std::exception&) {
                continue;  // refused; the fetch thread logs it and asks again
            }
            if (!frame) {
                continue;
            }
            try {
                drawFrame(*updater, *frame);
            } catch (const std::invalid_argument&) {
                // A value text that is not a number: the frame stops there, as in a session.
            } catch (const std::out_of_range&) {
            }
            updater->getSceneState();
            updater->getSceneSpeed();
            checkRecords(*updater);
        }
    }
    connector->removeSessionPrim();
    UsdUtilsStageCache::Get().Erase(stageId);
    return 0;
}
