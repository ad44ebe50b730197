// quorvel-bake: turns a capture file into an animated USD layer.
//   quorvel-bake CAPTURE OUT.usda [--fps F] [--model MODEL.json] [--apply-only] [--force]
// Exit 0 when the layer was written; 1 (nothing written) when the capture cannot be baked or the
// bake was interrupted (SIGINT/SIGTERM); 2 on a usage error.

#include "CaptureBaker.h"
#include "LogSummary.h"
#include "UsdaWriter.h"

#include "../common/CaptureReader.h"
#include "../common/OutputFile.h"

#include <carb/Framework.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

using namespace QuorvelOmniverseConnector;

namespace {

using Clock = std::chrono::steady_clock;

// The most samples --fps may make: a capture whose times span years must not bake forever.
constexpr uint64_t kMaxResampled = 10'000'000;

// Printed to standard output for --help, and to standard error after each usage error.
const char* const kUsage =
    "usage: quorvel-bake CAPTURE OUT.usda [--fps F] [--model MODEL.json] [--force]\n"
    "  --fps F        one sample every 1/F s instead of one per captured frame\n"
    "  --model FILE   a simulator model file whose \"stage\" section describes the\n"
    "                 scene's own prims (their attributes and variant sets)\n"
    "  --force        replace OUT.usda when it exists (only a regular file is replaced)\n"
    "  --apply-only   apply the frames and write nothing (for timing)\n"
    "  -h, --help     this text;  --version  the version\n"
    "OUT.usda is written as OUT.usda.partial and renamed when complete; an interrupted bake\n"
    "(Ctrl-C) removes it. Frame times must not go backwards: such a capture is refused.\n"
    "Exit 0 when the layer was written, 1 when nothing was, 2 on a usage error.\n";

// Returns 2, the usage-error exit code, so that main can return its result directly.
int usage(const std::string& problem) {
    std::cerr << "quorvel-bake: " << problem << "\n" << kUsage;
    return 2;
}

// The partial file a signal removes; null while there is none.
std::atomic<const char*> partialToRemove{nullptr};

// Runs as the SIGINT/SIGTERM handler, so it uses only an atomic load, unlink, write and _exit,
// which are allowed in a handler, and it skips stdio and destructors; the exit status is 128 plus
// the signal number, for example 130 for SIGINT (2) on Linux.
extern "C" void onInterrupt(int signal) {
    if (const char* partial = partialToRemove.load()) {
        ::unlink(partial);
    }
    // sizeof kMessage - 1 leaves out the terminating null, so only the text is written.
    static const char kMessage[] = "\nquorvel-bake: the bake was interrupted; nothing written\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(128 + signal);
}

// Hands the partial file's name (null: none is made) to the signal handler while it exists.
class InterruptCleanup {
  public:
    // The handler uses this pointer itself, so the text it points to must outlive this object.
    explicit InterruptCleanup(const char* partial) { partialToRemove.store(partial); }
    // Cleared on destruction so that a signal arriving after this object is gone removes no file.
    ~InterruptCleanup() { partialToRemove.store(nullptr); }
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

// Installs one disposition for both signals: onInterrupt before the bake, SIG_DFL once the layer
// is committed; the empty mask blocks no further signals while the handler runs.
void setSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Converts a clock duration to fractional seconds for the timing summary.
double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A bar on standard error while a long bake runs: by bytes of the capture read.
class ProgressBar {
  public:
    // totalBytes is the capture's size on disk; a size of 0, when stat failed, keeps the bar at 0
    // %. A terminal on standard error chooses redrawing one line over printing separate lines.
    explicit ProgressBar(uint64_t totalBytes)
        : _total(totalBytes), _terminal(isatty(STDERR_FILENO) != 0), _start(Clock::now()) {}

    // bytes is the reader's offset in the file, so the bar tracks bytes read, not frames; redraws
    // come at most every 200 ms on a terminal and every 5 s otherwise.
    void update(uint64_t bytes, uint64_t frames) {
        const auto now = Clock::now();
        // Short bakes show nothing; a bar appears once the bake has taken a second.
        if (now - _start < std::chrono::seconds(1) || now < _next) {
            return;
        }
        _next = now + (_terminal ? std::chrono::milliseconds(200) : std::chrono::seconds(5));
        // Clamped to 1 in case the offset passes the size taken at the start; for example, 3 MiB
        // of 12 MiB gives 0.25, 7 of 30 cells filled and 25 %.
        const double fraction = _total > 0 ? std::min(1.0, double(bytes) / double(_total)) : 0.0;
        const int filled = static_cast<int>(fraction * 30);
        // On a terminal a leading carriage return overwrites the previous bar; otherwise each bar
        // ends its own line, for logs.
        std::fprintf(stderr, "%s[%-30s] %3.0f%% %llu frames%s", _terminal ? "\r" : "",
                     std::string(static_cast<size_t>(filled), '#').c_str(), fraction * 100.0,
                     static_cast<unsigned long long>(frames), _terminal ? "" : "\n");
        _shown = true;
    }
    // Ends the redrawn bar's line so that later messages start on a fresh one; it does nothing
    // when no bar was drawn or standard error is not a terminal.
    void finish() {
        if (_shown && _terminal) {
            std::fprintf(stderr, "\n");
        }
    }

  private:
    uint64_t _total;
    bool _terminal;
    // Set by the first bar drawn; finish() checks it to know whether a line is still open.
    bool _shown = false;
    Clock::time_point _start;
    // Earliest time of the next redraw; its default is the clock's epoch, so the first update
    // after the one-second mark draws at once.
    Clock::time_point _next;
};

}  // namespace

int main(int argc, char** argv) {
    std::string capturePath;
    std::string outPath;
    std::string modelPath;
    // 0 means one sample per captured frame; any positive value switches to resampling at a fixed
    // rate.
    double fps = 0.0;
    bool applyOnly = false;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "quorvel-bake " << QV_VERSION << std::endl;
            return 0;
        }
        if (arg == "--apply-only") {
            applyOnly = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--fps" || arg == "--model") {
            if (i + 1 >= argc) {
                return usage("missing value after " + arg);
            }
            // The value is consumed here, so the loop does not treat it as an argument.
            const std::string value = argv[++i];
            if (arg == "--model") {
                modelPath = value;
                continue;
            }
            char* end = nullptr;
            fps = std::strtod(value.c_str(), &end);
            // end must reach the end of the string, so "30x" and "" are refused; !(fps > 0.0) also
            // refuses NaN, and isfinite refuses "inf".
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
    // With --apply-only the output path may be omitted, since nothing is written.
    if (capturePath.empty() || (outPath.empty() && !applyOnly)) {
        return usage("CAPTURE and OUT.usda are required");
    }

    // The output is checked and its temporary file made before any work: a bake must not run
    // for minutes to find it cannot be kept, nor destroy its own capture.
    OutputFile output(outPath, force);
    // Both steps are skipped with --apply-only; check runs first, so create is attempted only for
    // an output that passed it.
    if (!applyOnly && (!output.check(capturePath) || !output.create())) {
        std::cerr << "quorvel-bake: " << output.error() << "; nothing written" << std::endl;
        return 1;
    }
    // Registered before the handler is installed, so the first signal already finds the name; with
    // --apply-only no file exists, and null is registered.
    const InterruptCleanup cleanup(applyOnly ? nullptr : output.partialPath());
    setSignals(onInterrupt);
    // Its summary is printed on every exit once frames have started to be read.
    LogSummary logSummary;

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
    // A failed stat gives a size of 0, which only keeps the bar at 0 %; the bake continues.
    ProgressBar progress(stat(capturePath.c_str(), &fileStat) == 0 ? fileStat.st_size : 0);

    Clock::duration applyTime{};
    Clock::duration sampleTime{};
    CaptureReader::Frame frame;
    uint64_t frames = 0;
    double firstSeconds = 0.0;
    double lastSeconds = 0.0;
    uint64_t nextSample = 0;  // with --fps: the index of the next fixed-rate sample
    // Samples the baked state at each multiple of 1/fps from nextSample up to limit. The call is
    // exclusive before a frame is applied, because the previous state holds until that frame's
    // time, and inclusive for the final call. The 1e-9 margin absorbs rounding in nextSample /
    // fps. For example, with fps 10 and frames at 0 s and 0.2 s, samples at 0.0 and 0.1 come from
    // the first frame, and the final call adds 0.2.
    const auto sampleUpTo = [&](double limit, bool inclusive) {
        // limit * fps is the sample index this call would reach; for example, a span of 200000 s
        // at --fps 60 is 12000000, over the cap, so the call fails before taking any sample.
        if (limit * fps >= static_cast<double>(kMaxResampled)) {
            return false;  // found before sampling: a sample costs a pass over every element
        }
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
        return true;
    };
    // Prints the log summary, as the other failure paths after reading do, and returns 1 so the
    // caller can return it from main.
    const auto tooManySamples = [&](double span) {
        std::cerr << "quorvel-bake: " << capturePath << " spans " << span << " s: at --fps " << fps
                  << " that is more than " << kMaxResampled
                  << " samples; use a lower --fps; nothing written" << std::endl;
        logSummary.summary(std::cerr);
        return 1;
    };
    while (reader.next(frame)) {
        if (frames == 0) {
            // Times are made relative to the first frame, so the layer starts at 0.
            firstSeconds = frame.seconds;
        }
        const double at = frame.seconds - firstSeconds;
        if (frames > 0 && at < lastSeconds) {
            // Two samples at one time code would lose one, and the layer's range would run
            // backwards: a capture whose clock goes back is damaged.
            std::cerr << "quorvel-bake: " << capturePath << ": line " << reader.lineNumber()
                      << ": the frame time " << frame.seconds << " s is before the previous "
                      << "frame's " << lastSeconds + firstSeconds
                      << " s: the capture is damaged; nothing written" << std::endl;
            logSummary.summary(std::cerr);
            return 1;
        }
        // Only from the second frame on: the first frame has no earlier state to hold, and its
        // state is sampled by the next call or by the final one.
        if (fps > 0.0 && frames > 0 && !applyOnly && !sampleUpTo(at, false)) {
            return tooManySamples(at);  // the state after the previous frame holds until now
        }
        const auto started = Clock::now();
        // A frame that fails to apply is reported and the bake goes on; the summary's count of
        // frames not applied whole comes from baker.frameErrors().
        if (!baker.applyFrame(frame.document)) {
            std::cerr << "quorvel-bake: " << baker.error() << std::endl;
        }
        applyTime += Clock::now() - started;
        // Without --fps, each frame is sampled right after it is applied, at its own relative
        // time.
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
    // A read error ends the loop just as the end of the file does; it is reported, and the frames
    // read so far are still baked.
    if (!reader.error().empty()) {
        std::cerr << "quorvel-bake: " << capturePath << ": " << reader.error() << std::endl;
    }
    logSummary.summary(std::cerr);
    if (frames == 0) {
        std::cerr << "quorvel-bake: " << capturePath
                  << " holds no frames: nothing to bake; nothing written" << std::endl;
        return 1;
    }
    // Closes the fixed-rate series up to and including the last frame's time.
    if (fps > 0.0 && !applyOnly && !sampleUpTo(lastSeconds, true)) {
        return tooManySamples(lastSeconds);
    }

    BakedAnimation& animation = baker.animation();
    animation.source = capturePath;
    animation.frames = frames;
    animation.startTimeCode = 0.0;
    // With --fps the layer ends at the last sample taken; nextSample is at least 1 here, because
    // sample 0 always lies at or before lastSeconds.
    animation.endTimeCode = fps > 0.0 ? static_cast<double>(nextSample - 1) / fps : lastSeconds;
    if (fps > 0.0) {
        animation.timeCodesPerSecond = fps;
    } else if (frames > 1 && lastSeconds > 0.0) {
        // The rate is the mean frame rate rounded, with a minimum of 1: 301 frames over 10 s gives
        // 30. A single frame, or a span of 0, leaves the value as the baker set it.
        animation.timeCodesPerSecond = std::max(1.0, std::round((frames - 1) / lastSeconds));
    }

    const auto writeStarted = Clock::now();
    UsdaWriter writer;
    if (!applyOnly) {
        // No interruption between the rename and the message that the layer is written.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // The layer is written to the partial file while the handler is still installed, so an
        // interrupt during the write still removes the file.
        if (!writer.writeFile(animation, output)) {
            std::cerr << "quorvel-bake: " << writer.error() << "; nothing written" << std::endl;
            return 1;
        }
        // With both signals blocked, the commit, the cleared name and the restored default
        // handlers take effect together; a signal held until the unblock then takes the default
        // action and never reaches the handler's unlink.
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        const bool committed = output.commit();
        partialToRemove.store(nullptr);
        setSignals(SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        if (!committed) {
            std::cerr << "quorvel-bake: " << output.error() << "; nothing written" << std::endl;
            return 1;
        }
    }
    const Clock::duration writeTime = Clock::now() - writeStarted;
    // Counts every time sample in the transforms, visibility and attribute series, for the
    // summary.
    size_t samples = 0;
    for (const auto& entry : animation.prims) {
        samples += entry.second.transform.samples.size() + entry.second.visibility.samples.size();
        for (const auto& attribute : entry.second.attributes) {
            samples += attribute.second.series.samples.size();
        }
    }
    // The summary goes to standard output; every other message goes to standard error.
    std::printf(
        "bake: %llu frames over %.2f s (%llu not applied whole), %zu prims, %zu time samples at "
        "%g time codes per second; apply %.3f s, sample %.3f s, write %.3f s; %s\n",
        static_cast<unsigned long long>(frames), lastSeconds,
        static_cast<unsigned long long>(baker.frameErrors()), animation.prims.size(), samples,
        animation.timeCodesPerSecond, seconds(applyTime), seconds(sampleTime), seconds(writeTime),
        applyOnly ? "nothing written (--apply-only)" : outPath.c_str());
    return 0;
}
