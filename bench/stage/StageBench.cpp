// Runtime stage costs per operation on 10,000 prims, each beside a plain hash-map lookup of the
// same path texts measured in the same run. Prints ns per operation and the ratio to that
// baseline; the best of several interleaved rounds is kept, as the machine is shared and noisy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <carb/Framework.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usdUtils/stageCache.h>
#include <usdrt/scenegraph/usd/rt/xformable.h>
#include <usdrt/scenegraph/usd/usd/stage.h>

namespace {

// Each pass walks all 10,000 prims once, so a pass is 10,000 operations and nsPerOp divides by
// this count.
constexpr int kPrims = 10000;
// Each of the 9 rounds measures all four passes, and the smallest figure per pass is kept.
constexpr int kRounds = 9;
// One measurement spans 5 passes, so 50,000 operations are timed together and a single slow pass
// weighs less.
constexpr int kPassesPerRound = 5;

// Adding each pass's results to this volatile makes them observable, so the compiler cannot drop
// the timed work.
volatile size_t sink = 0;

// Times kPassesPerRound calls of pass and divides the elapsed time by every operation made: 5
// passes of 10,000 taking 2,500,000 ns give 50 ns.
double nsPerOp(const std::function<size_t()>& pass, int opsPerPass) {
    const auto start = std::chrono::steady_clock::now();
    size_t total = 0;
    for (int i = 0; i < kPassesPerRound; ++i) {
        total += pass();
    }
    const auto end = std::chrono::steady_clock::now();
    sink = sink + total;
    return std::chrono::duration<double, std::nano>(end - start).count() /
           (static_cast<double>(opsPerPass) * kPassesPerRound);
}

}  // namespace

int main() {
    // As the application does: the framework runs and the Fabric plugin is loaded.
    carb::Framework* framework = carb::acquireFramework("stage_bench", carb::kFrameworkVersion);
    // The plugin path is built before the check, so the error message below can name the file it
    // tried.
    const std::string fabricPlugin = carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
    // Without a framework or the Fabric plugin nothing is measured and the process exits with 1.
    if (framework == nullptr || !framework->loadPlugin(fabricPlugin.c_str())) {
        std::fprintf(stderr, "cannot load the Fabric plugin %s\n", fabricPlugin.c_str());
        return 1;
    }
    pxr::UsdStageRefPtr stage = pxr::UsdStage::CreateInMemory();
    const long int stageId = pxr::UsdUtilsStageCache::Get().Insert(stage).ToLongInt();
    std::vector<std::string> paths;
    for (int i = 0; i < kPrims; ++i) {
        paths.push_back("/World/QV_Session/prim" + std::to_string(i));
        // The qv:color Float3 attribute is created here, so float3Write finds an existing
        // attribute on every prim.
        stage->OverridePrim(pxr::SdfPath(paths.back()))
            .CreateAttribute(pxr::TfToken("qv:color"), pxr::SdfValueTypeNames->Float3)
            .Set(pxr::GfVec3f(0, 0, 0));
    }
    // Lookups in an order unrelated to insertion, as frames address elements.
    std::shuffle(paths.begin(), paths.end(), std::mt19937(42));

    // Keys are the same shuffled path texts, with values 0 to 9999, so the baseline hashes the
    // same strings as the lookup pass.
    std::unordered_map<std::string, int> baselineMap;
    for (int i = 0; i < kPrims; ++i) {
        baselineMap.emplace(paths[i], i);
    }

    const usdrt::UsdStageRefPtr runtime =
        usdrt::UsdStage::Attach(omni::fabric::UsdStageId(stageId));
    std::vector<usdrt::UsdPrim> prims;  // held like the scene updater's element map
    for (const std::string& path : paths) {
        prims.push_back(runtime->GetPrimAtPath(usdrt::SdfPath(path), true));
        // Creating the world matrix attribute here means the timed matrix writes only meet
        // attributes that already exist.
        usdrt::RtXformable(prims.back()).CreateFabricHierarchyWorldMatrixAttr();
    }
    const usdrt::TfToken color("qv:color");
    // The last row (10, 20, 30, 1) carries the translation; the rest is the identity.
    const usdrt::GfMatrix4d matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1);
    const usdrt::GfVec3f value(0.5f, 0.25f, 1.0f);

    const std::function<size_t()> baseline = [&] {
        size_t hits = 0;
        for (const std::string& path : paths) {
            // Every path in paths was inserted into baselineMap, so find never returns end here.
            hits += static_cast<size_t>(baselineMap.find(path)->second);
        }
        return hits;
    };
    const std::function<size_t()> lookup = [&] {
        size_t hits = 0;
        for (const std::string& path : paths) {
            hits += runtime->GetPrimAtPath(usdrt::SdfPath(path), true).IsValid() ? 1 : 0;
        }
        return hits;
    };
    const std::function<size_t()> matrixWrite = [&] {
        size_t stored = 0;
        for (const usdrt::UsdPrim& prim : prims) {
            // Set's bool result counts 1 per successful store, so a full pass returns 10,000.
            stored += usdrt::RtXformable(prim).CreateFabricHierarchyWorldMatrixAttr().Set(matrix);
        }
        return stored;
    };
    const std::function<size_t()> float3Write = [&] {
        size_t stored = 0;
        for (const usdrt::UsdPrim& prim : prims) {
            stored += prim.GetAttribute(color).Set(value);
        }
        return stored;
    };

    // 1e30 exceeds any real measurement, so the first round's value always replaces it.
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    // Index 0 is the baseline; in each round the four passes run back to back, so machine noise
    // reaches all of them alike.
    const std::function<size_t()>* passes[4] = {&baseline, &lookup, &matrixWrite, &float3Write};
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < 4; ++i) {
            best[i] = std::min(best[i], nsPerOp(*passes[i], kPrims));
        }
    }

    std::printf("runtime stage, %d prims, best of %d rounds (ns per operation)\n", kPrims, kRounds);
    std::printf("%-46s %8.1f ns  ratio 1.00 (baseline)\n",
                "std::unordered_map<std::string,int>::find", best[0]);
    // names[0] stays empty because the baseline row is printed above on its own.
    const char* names[4] = {"", "runtime GetPrimAtPath(SdfPath(text))",
                            "world matrix write (CreateFabric...Attr().Set)",
                            "float3 write (GetAttribute(token).Set)"};
    for (int i = 1; i < 4; ++i) {
        // A lookup at 90 ns against a 30 ns baseline prints ratio 3.00; the target is only
        // printed, never checked, and main returns 0 either way.
        std::printf("%-46s %8.1f ns  ratio %.2f (target <= 3)\n", names[i], best[i],
                    best[i] / best[0]);
    }
    return 0;
}
