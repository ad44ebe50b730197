// quorvel-capture: records a live simulator session into a capture file.
//   quorvel-capture --host H --port P --password PW [--seconds N] [--out FILE[.gz]]
// Stops after N seconds or on Ctrl-C (SIGINT/SIGTERM), always leaving a complete file.

#include "FrameRecorder.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using QuorvelOmniverseConnector::CaptureWriter;
using QuorvelOmniverseConnector::FrameRecorder;

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void onSignal(int) {
    stopRequested.store(true);
}

int usage(const std::string& problem) {
    std::cerr << "quorvel-capture: " << problem << "\n"
              << "usage: quorvel-capture --host HOST --port PORT --password PASSWORD "
                 "[--seconds N] [--out FILE]\n"
                 "  FILE ending in .gz is gzip-compressed (default capture.jsonl)\n";
    return 2;
}

std::string byteText(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    } else if (bytes >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    FrameRecorder::Options options;
    std::string out = "capture.jsonl";
    bool havePassword = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage("missing value after " + arg);
        }
        const std::string value = argv[++i];
        if (arg == "--host") {
            options.host = value;
        } else if (arg == "--port") {
            options.port = value;
        } else if (arg == "--password") {
            options.password = value;
            havePassword = true;
        } else if (arg == "--out") {
            out = value;
        } else if (arg == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(options.seconds > 0.0)) {
                return usage("--seconds needs a positive number, not '" + value + "'");
            }
        } else {
            return usage("unknown argument '" + arg + "'");
        }
    }
    if (options.host.empty() || options.port.empty() || !havePassword) {
        return usage("--host, --port and --password are required");
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    CaptureWriter writer(out);
    FrameRecorder recorder(options, writer);
    if (!recorder.connect()) {
        std::cerr << "quorvel-capture: " << recorder.error() << std::endl;
        return 1;
    }
    std::cerr << "quorvel-capture: recording " << options.host << ":" << options.port << " to "
              << out << (options.seconds > 0 ? "" : " until Ctrl-C") << std::endl;

    const bool terminal = isatty(STDERR_FILENO) != 0;
    double nextLine = 0.0;
    const auto progress = [&](const FrameRecorder::Stats& stats) {
        if (stats.elapsedSeconds < nextLine) {
            return;
        }
        nextLine = stats.elapsedSeconds + (terminal ? 0.25 : 2.0);
        const double rate = stats.elapsedSeconds > 0 ? stats.frames / stats.elapsedSeconds : 0.0;
        char line[160];
        std::snprintf(line, sizeof line, "[%6.1f s] %llu frames captured | %5.1f frames/s | %s",
                      stats.elapsedSeconds, static_cast<unsigned long long>(stats.frames), rate,
                      byteText(static_cast<double>(writer.fileBytes())).c_str());
        std::cerr << (terminal ? "\r" : "") << line << (terminal ? "" : "\n") << std::flush;
    };
    const bool recorded = recorder.run(stopRequested, progress);
    if (terminal) {
        std::cerr << std::endl;
    }
    const bool closed = writer.close();
    if (!recorded || !closed) {
        std::cerr << "quorvel-capture: " << (recorded ? writer.error() : recorder.error())
                  << std::endl;
        return 1;
    }
    const FrameRecorder::Stats& stats = recorder.stats();
    const double frames = stats.frames > 0 ? static_cast<double>(stats.frames) : 1.0;
    std::printf(
        "capture: %llu frames (%llu full, %llu gaps) in %.1f s, %.1f frames/s; %s written, %.0f "
        "bytes per frame (frame documents %.0f); %s\n",
        static_cast<unsigned long long>(stats.frames),
        static_cast<unsigned long long>(stats.fullFrames),
        static_cast<unsigned long long>(stats.gaps), stats.elapsedSeconds,
        stats.elapsedSeconds > 0 ? stats.frames / stats.elapsedSeconds : 0.0,
        byteText(static_cast<double>(writer.fileBytes())).c_str(),
        static_cast<double>(writer.fileBytes()) / frames,
        static_cast<double>(stats.documentBytes) / frames, out.c_str());
    return 0;
}
