// quorvel-capture: records a live simulator session into a capture file.
//   quorvel-capture --host H --port P [--password-file FILE] [--seconds N] [--out FILE[.gz]]
// Stops after N seconds or on Ctrl-C (SIGINT/SIGTERM), always leaving a complete file.
// Exit 0 with frames captured; 1 when none was (nothing written) or on a failure; 2 on usage.

#include "FrameRecorder.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

using QuorvelOmniverseConnector::CaptureWriter;
using QuorvelOmniverseConnector::FrameRecorder;

namespace {

// Set by the signal handler and polled by FrameRecorder::run, which stops at its next check.
std::atomic<bool> stopRequested{false};

// Only sets the flag: the recorder finishes its cycle, and main then closes the file normally.
extern "C" void onSignal(int) {
    stopRequested.store(true);
}

// Printed to standard output for --help, and to standard error after each usage error.
const char* const kUsage =
    "usage: quorvel-capture --host HOST --port PORT [--password-file FILE] [--seconds N]\n"
    "                       [--out FILE] [--force]\n"
    "  --host HOST           the simulator's host name or address\n"
    "  --port PORT           its HTTPS port (1-65535)\n"
    "  --password-file FILE  read the password from the first line of FILE; without it the\n"
    "                        password comes from the QV_PASSWORD environment variable\n"
    "  --password PW         the password itself (visible to every user in the process list)\n"
    "  --seconds N           stop after N seconds (default: at Ctrl-C)\n"
    "  --out FILE            the capture file (default capture.jsonl); a name ending in .gz is\n"
    "                        gzip-compressed. Written as FILE.partial, renamed at the end\n"
    "  --force               replace FILE when it exists (only a regular file is replaced)\n"
    "  -h, --help            this text;  --version  the version\n"
    "Exit 0 with frames captured, 1 when none was or on a failure, 2 on a usage error.\n";

// Returns 2, the usage-error exit code, so that main can return its result directly.
int usage(const std::string& problem) {
    std::cerr << "quorvel-capture: " << problem << "\n" << kUsage;
    return 2;
}

// The first line of `path`, without its line end; false when it cannot be read.
bool readPasswordFile(const std::string& path, std::string& password) {
    // A file with no line fails, but a first line that is empty succeeds with an empty password.
    std::ifstream in(path);
    if (!in || !std::getline(in, password)) {
        return false;
    }
    // Strips a trailing carriage return so that a file with CRLF line ends gives the same
    // password.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return true;
}

// Digits only, at most five of them, so strtol cannot overflow and signs or spaces are refused;
// "0" and "70000" then fail the range check.
bool validPort(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long port = std::strtol(text.c_str(), nullptr, 10);
    return port >= 1 && port <= 65535;
}

// Binary units: for example, 1536 gives "1.5 KiB" and 3145728 gives "3.0 MiB".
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
    std::string passwordFile;
    bool havePassword = false;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "quorvel-capture " << QV_VERSION << std::endl;
            return 0;
        }
        if (arg == "--force") {
            force = true;
            continue;
        }
        // Every option except --force takes a value, so the missing-value check is done once here.
        if (arg != "--host" && arg != "--port" && arg != "--password" && arg != "--out" &&
            arg != "--seconds" && arg != "--password-file") {
            return usage("unknown argument '" + arg + "'");
        }
        if (i + 1 >= argc) {
            return usage("missing value after " + arg);
        }
        const std::string value = argv[++i];
        if (arg == "--host") {
            options.host = value;
        } else if (arg == "--port") {
            if (!validPort(value)) {
                return usage("--port needs a number from 1 to 65535, not '" + value + "'");
            }
            options.port = value;
        } else if (arg == "--password") {
            options.password = value;
            havePassword = true;
        } else if (arg == "--password-file") {
            passwordFile = value;
        } else if (arg == "--out") {
            out = value;
        } else {
            // The only option left is --seconds, validated the same way as a positive, finite
            // number.
            char* end = nullptr;
            options.seconds = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(options.seconds > 0.0) ||
                !std::isfinite(options.seconds)) {
                return usage("--seconds needs a positive number, not '" + value + "'");
            }
        }
    }
    // A password file takes precedence over --password, and either one takes precedence over
    // QV_PASSWORD.
    if (!passwordFile.empty()) {
        if (!readPasswordFile(passwordFile, options.password)) {
            return usage("cannot read the password file " + passwordFile);
        }
        havePassword = true;
    } else if (!havePassword) {
        if (const char* fromEnvironment = std::getenv("QV_PASSWORD")) {
            options.password = fromEnvironment;
            havePassword = true;
        }
    }
    if (options.host.empty() || options.port.empty()) {
        return usage("--host and --port are required");
    }
    if (!havePassword) {
        return usage("no password: give --password-file FILE or set QV_PASSWORD");
    }

    CaptureWriter writer(out, force);
    // Before connecting: a capture must not run for minutes to find it cannot be kept.
    if (!writer.check()) {
        std::cerr << "quorvel-capture: " << writer.error() << std::endl;
        return 1;
    }

    // A signal during connect only sets the flag; run then stops before its first request, and
    // with no frames the file is discarded.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    FrameRecorder recorder(options, writer);
    if (!recorder.connect()) {
        std::cerr << "quorvel-capture: " << recorder.error() << std::endl;
        return 1;
    }
    std::cerr << "quorvel-capture: recording " << options.host << ":" << options.port << " to "
              << out << (options.seconds > 0 ? "" : " until Ctrl-C") << std::endl;

    const bool terminal = isatty(STDERR_FILENO) != 0;
    double nextLine = 0.0;
    // Throttled by the recorder's elapsed time: a line every 0.25 s, redrawn in place, on a
    // terminal, and every 2 s, as separate lines, otherwise.
    const auto progress = [&](const FrameRecorder::Stats& stats) {
        if (stats.elapsedSeconds < nextLine) {
            return;
        }
        nextLine = stats.elapsedSeconds + (terminal ? 0.25 : 2.0);
        // For example, 300 frames in 10 s gives 30.0 frames/s.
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
    const FrameRecorder::Stats& stats = recorder.stats();
    // With no frames the file is discarded rather than closed, so no empty capture is kept; a
    // failed run skips this branch and is reported below.
    if (recorded && stats.frames == 0) {
        writer.discard();
        std::cerr << "quorvel-capture: no frame was captured in " << stats.elapsedSeconds << " s ("
                  << stats.failures << " failed requests); nothing written" << std::endl;
        return 1;
    }
    // close runs even when run failed, and the message printed is then the recorder's error rather
    // than the writer's.
    const bool closed = writer.close();
    if (!recorded || !closed) {
        std::cerr << "quorvel-capture: " << (recorded ? writer.error() : recorder.error())
                  << std::endl;
        return 1;
    }
    // Outages are reported only after a successful close, on standard error, apart from the
    // summary.
    if (stats.outages > 0) {
        std::cerr << "quorvel-capture: the simulator did not answer for " << std::fixed;
        std::cerr.precision(1);
        std::cerr << stats.disconnectedSeconds << " s of the " << stats.elapsedSeconds << " s ("
                  << stats.outages << (stats.outages == 1 ? " time, " : " times, ")
                  << stats.failures << " failed requests): the capture has no frames then"
                  << std::endl;
    }
    // Divisor for the per-frame averages: for example, 3 MiB written for 1000 frames gives about
    // 3146 bytes per frame.
    const double frames = stats.frames > 0 ? static_cast<double>(stats.frames) : 1.0;
    std::printf(
        "capture: %llu frames (%llu full, %llu gaps) in %.1f s, %.1f s disconnected, %.1f "
        "frames/s; %s written, %.0f bytes per frame (frame documents %.0f); %s\n",
        static_cast<unsigned long long>(stats.frames),
        static_cast<unsigned long long>(stats.fullFrames),
        static_cast<unsigned long long>(stats.gaps), stats.elapsedSeconds,
        stats.disconnectedSeconds,
        stats.elapsedSeconds > 0 ? stats.frames / stats.elapsedSeconds : 0.0,
        byteText(static_cast<double>(writer.fileBytes())).c_str(),
        static_cast<double>(writer.fileBytes()) / frames,
        static_cast<double>(stats.documentBytes) / frames, out.c_str());
    return 0;
}
