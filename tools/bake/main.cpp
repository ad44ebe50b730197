// quorvel-bake: turns a capture file into an animated USD layer.
//   quorvel-bake CAPTURE OUT.usda [--fps F] [--model MODEL.json] [--apply-only]
// Exit 0 when the layer was written; 1 (nothing written) when the capture cannot be baked.

#include "CaptureBaker.h"
#include "UsdaWriter.h"

#include "../common/CaptureReader.h"

#include <carb/Framework.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace QuorvelOmniverseConnector;

namespace {

using Clock = std::chrono::steady_clock;

int usage(const std::string& problem) {
    std::cerr << "quorvel-bake: " << problem << "\n"
              << "usage: quorvel-bake CAPTURE OUT.usda [--fps F] [--model MODEL.json]\n"
                 "  --fps F        one sample every 1/F s instead of one per captured frame\n"
                 "  --model FILE   a simulator model file whose \"stage\" section describes the\n"
                 "                 scene's own prims (their attributes and variant sets)\n"
                 "  --apply-only   apply the frames and write nothing (for timing)\n";
    return 2;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A bar on standard error while a long bake runs: by bytes of the capture read.
class ProgressBar {
  public:
    explicit ProgressBar(uint64_t totalBytes)
        : _total(totalBytes), _terminal(isatty(STDERR_FILENO) != 0), _start(Clock::now()) {}

    void update(uint64_t bytes, uint64_t frames) {
        const auto now = Clock::now();
        // Short bakes show nothing; a bar appears once the bake has taken a second.
        if (now - _start < std::chrono::seconds(1) || now < _next) {
            return;
        }
        _next = now + (_terminal ? std::chrono::milliseconds(200) : std::chrono::seconds(5));
        const double fraction = _total > 0 ? std::min(1.0, double(bytes) / double(_total)) : 0.0;
        const int filled = static_cast<int>(fraction * 30);
        std::fprintf(stderr, "%s[%-30s] %3.0f%% %llu frames%s", _terminal ? "\r" : "",
                     std::string(static_cast<size_t>(filled), '#').c_str(), fraction * 100.0,
                     static_cast<unsigned long long>(frames), _terminal ? "" : "\n");
        _shown = true;
    }
    void finish() {
        if (_shown && _terminal) {
            std::fprintf(stderr, "\n");
        }
    }

  private:
    uint64_t _total;
    bool _terminal;
    bool _shown = false;
    Clock::time_point _start;
    Clock::time_point _next;
};

}  // namespace

int main(int argc, char** argv) {
    std::string capturePath;
    std::string outPath;
    std::string modelPath;
    double fps = 0.0;
    bool applyOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--apply-only") {
            applyOnly = true;
        } else if (arg == "--fps" || arg == "--model") {
            if (i + 1 >= argc) {
                return usage("missing value after " + arg);
            }
            const std::string value = argv[++i];
            if (arg == "--model") {
                modelPath = value;
                continue;
            }
            char* end = nullptr;
            fps = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(fps > 0.0) || !std::isfinite(fps)) {
                return usage("--fps needs a positive number, not '" + value + "'");
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option '" + arg + "'");
        } else if (capturePath.empty()) {
            capturePath = arg;
        } else if (outPath.empty()) {
            outPath = arg;
        } else {
            return usage("unexpected argument '" + arg + "'");
        }
    }
    if (capturePath.empty() || (outPath.empty() && !applyOnly)) {
        return usage("CAPTURE and OUT.usda are required");
    }

    // As the application does: the framework runs and the Fabric plugin is loaded.
    carb::Framework* framework = carb::acquireFramework("quorvel-bake", carb::kFrameworkVersion);
    const std::string fabricPlugin = carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
    if (framework == nullptr || !framework->loadPlugin(fabricPlugin.c_str())) {
        std::cerr << "quorvel-bake: cannot load the Fabric plugin " << fabricPlugin << std::endl;
        return 1;
    }

    CaptureReader reader(capturePath);
    if (!reader.open()) {
        std::cerr << "quorvel-bake: " << reader.error() << "; nothing written" << std::endl;
        return 1;
    }
    CaptureBaker baker;
    if (!baker.begin(reader.sceneParams(), modelPath)) {
        std::cerr << "quorvel-bake: " << baker.error() << "; nothing written" << std::endl;
        return 1;
    }
    struct stat fileStat {};
    ProgressBar progress(stat(capturePath.c_str(), &fileStat) == 0 ? fileStat.st_size : 0);

    Clock::duration applyTime{};
    Clock::duration sampleTime{};
    CaptureReader::Frame frame;
    uint64_t frames = 0;
    double firstSeconds = 0.0;
    double lastSeconds = 0.0;
    uint64_t nextSample = 0;  // with --fps: the index of the next fixed-rate sample
    const auto sampleUpTo = [&](double limit, bool inclusive) {
        const auto started = Clock::now();
        while (true) {
            const double at = static_cast<double>(nextSample) / fps;
            if (at > limit + 1e-9 || (!inclusive && at >= limit - 1e-9)) {
                break;
            }
            baker.sample(at);
            ++nextSample;
        }
        sampleTime += Clock::now() - started;
    };
    while (reader.next(frame)) {
        if (frames == 0) {
            firstSeconds = frame.seconds;
        }
        const double at = frame.seconds - firstSeconds;
        if (fps > 0.0 && frames > 0 && !applyOnly) {
            sampleUpTo(at, false);  // the state after the previous frame holds until now
        }
        const auto started = Clock::now();
        if (!baker.applyFrame(frame.document)) {
            std::cerr << "quorvel-bake: " << baker.error() << std::endl;
        }
        applyTime += Clock::now() - started;
        if (fps <= 0.0 && !applyOnly) {
            const auto sampled = Clock::now();
            baker.sample(at);
            sampleTime += Clock::now() - sampled;
        }
        lastSeconds = at;
        ++frames;
        progress.update(reader.fileOffset(), frames);
    }
    progress.finish();
    if (!reader.error().empty()) {
        std::cerr << "quorvel-bake: " << capturePath << ": " << reader.error() << std::endl;
    }
    if (frames == 0) {
        std::cerr << "quorvel-bake: " << capturePath
                  << " holds no frames: nothing to bake; nothing written" << std::endl;
        return 1;
    }
    if (fps > 0.0 && !applyOnly) {
        sampleUpTo(lastSeconds, true);
    }

    BakedAnimation& animation = baker.animation();
    animation.source = capturePath;
    animation.frames = frames;
    animation.startTimeCode = 0.0;
    animation.endTimeCode = fps > 0.0 ? static_cast<double>(nextSample - 1) / fps : lastSeconds;
    if (fps > 0.0) {
        animation.timeCodesPerSecond = fps;
    } else if (frames > 1 && lastSeconds > 0.0) {
        animation.timeCodesPerSecond = std::max(1.0, std::round((frames - 1) / lastSeconds));
    }

    const auto writeStarted = Clock::now();
    UsdaWriter writer;
    if (!applyOnly && !writer.writeFile(animation, outPath)) {
        std::cerr << "quorvel-bake: " << writer.error() << std::endl;
        return 1;
    }
    const Clock::duration writeTime = Clock::now() - writeStarted;
    size_t samples = 0;
    for (const auto& entry : animation.prims) {
        samples += entry.second.transform.samples.size() + entry.second.visibility.samples.size();
        for (const auto& attribute : entry.second.attributes) {
            samples += attribute.second.series.samples.size();
        }
    }
    std::printf(
        "bake: %llu frames over %.2f s (%llu not applied whole), %zu prims, %zu time samples at "
        "%g time codes per second; apply %.3f s, sample %.3f s, write %.3f s; %s\n",
        static_cast<unsigned long long>(frames), lastSeconds,
        static_cast<unsigned long long>(baker.frameErrors()), animation.prims.size(), samples,
        animation.timeCodesPerSecond, seconds(applyTime), seconds(sampleTime), seconds(writeTime),
        applyOnly ? "nothing written (--apply-only)" : outPath.c_str());
    return 0;
}
