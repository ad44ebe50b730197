// Frame parsing cost against a plain JSON parse of the same text, measured in the same run.
// Prints the usual benchmark table, then the ratio parseFrame / boost::json::parse per size.
#include <quorvel/connector/FrameParser.h>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using QuorvelOmniverseConnector::FrameParser;

// A frame of `count` moving pooled elements: per element an id, a "position" matrix text and a
// colour, about 270 bytes each, as the simulator sends them.
std::string syntheticFrame(int count) {
    std::string ids;
    std::string attributes;
    char buffer[512];
    for (int i = 0; i < count; ++i) {
        const double t = i * 0.001;
        const std::string id = "e" + std::to_string(i);
        ids += (i ? ",\"" : "\"") + id + "\"";
        std::snprintf(buffer, sizeof buffer,
                      "%s{\"id\":\"%s\",\"path\":\"\",\"fieldName\":\"position\",\"value\":"
                      "\"MTX:%f,0.000000,%f,0.000000,0.000000,1.000000,0.000000,0.000000,%f,"
                      "0.000000,%f,0.000000,%f,0.000000,%f,1.000000\"},"
                      "{\"id\":\"%s\",\"path\":\"\",\"fieldName\":\"qv:color\",\"value\":"
                      "\"(%f, %f, %f)\"}",
                      i ? "," : "", id.c_str(), 1.0 - t, t, -t, 1.0 - t, i * 1.5, i * -0.75,
                      id.c_str(), t, 0.5, 1.0 - t);
        attributes += buffer;
    }
    return "{\"id\":1,\"fullFrame\":false,\"staticsAttributes\":[],\"staticsVariants\":[],"
           "\"populations\":[{\"path\":\"/World/Synthetic/\",\"ids\":[" +
           ids + "],\"attributes\":[" + attributes + "],\"variants\":[]}]}";
}

const std::string& frameText(int count) {
    static std::map<int, std::string> texts;
    auto found = texts.find(count);
    if (found == texts.end()) {
        // With the spare bytes past its end that the fetch thread's answers have, so the parser
        // reads it in place there as here.
        std::string text = syntheticFrame(count);
        text.reserve(text.size() + 64);
        found = texts.emplace(count, std::move(text)).first;
    }
    return found->second;
}

// The fetch thread parses once per request, every 30 ms, and in between the other threads and
// processes have the caches: the paused rows follow each parse such a pause (not timed), and
// show what a parse costs when its memory is cold.
constexpr auto kFetchPause = std::chrono::milliseconds(30);

// Each measurement either includes releasing the result (the natural loop: the tree or frame
// dies at the end of the iteration) or leaves the release out of the timing (what the fetch
// thread pays: a frame is released later, by whoever drew it).
template <typename Parse>
void timeParses(benchmark::State& state, Parse parse, bool timeRelease, bool paused) {
    for (auto _ : state) {
        if (paused) {
            state.PauseTiming();
            std::this_thread::sleep_for(kFetchPause);
            state.ResumeTiming();
        }
        auto result = parse();
        benchmark::DoNotOptimize(result.get());
        if (!timeRelease) {
            state.PauseTiming();
            result.reset();
            state.ResumeTiming();
        }
    }
}

void plainJsonParses(benchmark::State& state, bool timeRelease, bool paused) {
    const std::string& text = frameText(static_cast<int>(state.range(0)));
    timeParses(
        state, [&text] { return std::make_unique<boost::json::value>(boost::json::parse(text)); },
        timeRelease, paused);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void frameParses(benchmark::State& state, bool timeRelease, bool paused) {
    const std::string& text = frameText(static_cast<int>(state.range(0)));
    std::map<std::string, std::set<std::string>> sessionElements;
    FrameParser::parseFrame(text, sessionElements);  // the elements are known from now on
    timeParses(
        state, [&] { return FrameParser::parseFrame(text, sessionElements); }, timeRelease, paused);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PlainJsonParse(benchmark::State& state) {
    plainJsonParses(state, state.range(1) != 0, false);
}

void BM_ParseFrame(benchmark::State& state) {
    frameParses(state, state.range(1) != 0, false);
}

void BM_PlainJsonParsePaused(benchmark::State& state) {
    plainJsonParses(state, false, true);
}

void BM_ParseFramePaused(benchmark::State& state) {
    frameParses(state, false, true);
}

// The machine is shared: the ratios use the fastest of several repetitions, in CPU time.
void repeat(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& values) {
            return *std::min_element(values.begin(), values.end());
        });
}

void configure(benchmark::internal::Benchmark* benchmark) {
    repeat(benchmark->ArgNames({"elements", "release"})->ArgsProduct({{1000, 10000}, {1, 0}}));
}

// A fixed count: the pauses are not timed, so the usual minimum time would take minutes.
void configurePaused(benchmark::internal::Benchmark* benchmark) {
    repeat(benchmark->ArgNames({"elements"})->Arg(10000)->Iterations(40));
}

BENCHMARK(BM_PlainJsonParse)->Apply(configure);
BENCHMARK(BM_ParseFrame)->Apply(configure);
BENCHMARK(BM_PlainJsonParsePaused)->Apply(configurePaused);
BENCHMARK(BM_ParseFramePaused)->Apply(configurePaused);

// Keeps the console table and remembers each benchmark's fastest CPU time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" &&
                !run.error_occurred) {
                _cpuTime[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedCPUTime();
            }
        }
    }

    void printRatios() const {
        std::printf(
            "\nparseFrame / plain boost::json::parse of the same text (fastest CPU time):\n");
        for (int count : {1000, 10000}) {
            for (int release : {1, 0}) {
                const std::string args =
                    "/elements:" + std::to_string(count) + "/release:" + std::to_string(release);
                const double base = find("BM_PlainJsonParse" + args);
                const double ours = find("BM_ParseFrame" + args);
                if (base <= 0 || ours <= 0) {
                    continue;
                }
                std::printf(
                    "  %5d elements (%7zu bytes), %s: %.2f\n", count, frameText(count).size(),
                    release ? "result released in the loop" : "parse call only      ", ours / base);
            }
        }
        const double plain = find("BM_PlainJsonParse/elements:10000/release:0");
        const double frame = find("BM_ParseFrame/elements:10000/release:0");
        const double plainPaused = find("BM_PlainJsonParsePaused/elements:10000");
        const double framePaused = find("BM_ParseFramePaused/elements:10000");
        if (plain > 0 && frame > 0 && plainPaused > 0 && framePaused > 0) {
            std::printf(
                "  10000 elements, each parse after a %lld ms pause: %.2f\n"
                "after a pause against back to back: parseFrame %.2f, "
                "boost::json::parse %.2f\n",
                static_cast<long long>(kFetchPause.count()), framePaused / plainPaused,
                framePaused / frame, plainPaused / plain);
        }
    }

  private:
    // A benchmark's fastest CPU time, 0 when it did not run.
    double find(const std::string& name) const {
        const auto found = _cpuTime.find(name);
        return found == _cpuTime.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> _cpuTime;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
