// FrameRecorder: polls a simulator for frames at the session's pace and writes each one received
// to a capture file. One thread (the caller's); failures are a false result plus error().
#pragma once

#include <quorvel/connector/HttpClient.h>

#include "../common/CaptureWriter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace QuorvelOmniverseConnector {

class FrameRecorder {
  public:
    struct Options {
        std::string host;
        std::string port;
        std::string password;
        std::chrono::milliseconds frameTime{30};  // the session's pacing period
        double seconds = 0.0;                     // 0: until stopped
    };
    struct Stats {
        uint64_t frames = 0;
        uint64_t fullFrames = 0;
        uint64_t gaps = 0;                 // frames whose id did not follow the previous one
        uint64_t failures = 0;             // requests that failed and were retried
        uint64_t outages = 0;              // runs of failed requests
        double disconnectedSeconds = 0.0;  // from the first failure of a run to the next answer
        uint64_t documentBytes = 0;        // frame documents as received
        double elapsedSeconds = 0.0;       // since the first frame request
    };

    FrameRecorder(Options options, CaptureWriter& writer);

    // Authenticates, fetches the scene parameters and opens the capture. False when any fails;
    // error() then says which step (host not found, refused, TLS, password, protocol).
    bool connect();
    // Records frames until the time is up or `stop` is set; `progress` is called after every
    // cycle. False only when the capture file cannot be written.
    bool run(const std::atomic<bool>& stop, const std::function<void(const Stats&)>& progress);

    const Stats& stats() const { return _stats; }
    const std::string& error() const { return _error; }

  private:
    // Sleeps up to `duration`, cut short by `stop`.
    static void pause(std::chrono::milliseconds duration, const std::atomic<bool>& stop);
    bool fail(const std::string& what);
    // Why authentication failed, found by retracing the connection step by step.
    std::string whyNoConnection();

    Options _options;
    CaptureWriter& _writer;
    HttpClient::Ptr _client;
    Stats _stats;
    std::string _error;
};

}  // namespace QuorvelOmniverseConnector
