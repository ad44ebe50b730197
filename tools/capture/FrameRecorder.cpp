/*
 * Records a live session into a capture. connect authenticates, fetches the scene parameters and
 * test-parses them, then opens the capture writer with them. run then polls for frames at a fixed
 * pace and hands each frame document, with its receive time, to the writer. When authentication
 * fails, whyNoConnection retraces the connection with ConnectionProbe and then reads the
 * simulator's answer to the password to name the cause. Between cycles run tracks whether to ask
 * for a full frame, the last frame id and the current run of failed requests, and it accumulates
 * counts in the Stats returned by stats(); connect must succeed first.
 */
#include "FrameRecorder.h"

#include "ConnectionProbe.h"

#include <quorvel/connector/FrameParser.h>
#include <quorvel/connector/RequestTargets.h>

#include <boost/json.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

namespace QuorvelOmniverseConnector {

namespace {

using Clock = std::chrono::steady_clock;
// The wait after a failed request or an unusable answer, before asking again.
constexpr std::chrono::milliseconds kRetryPause{1000};

// The frame's "id" and "fullFrame"; false (and why) when the document is not a frame.
bool readFrameHead(const std::string& body, int64_t& id, bool& full, std::string& why) {
    // Only the head of the document is checked; the caller stores the body text as received.
    boost::system::error_code ec;
    const boost::json::value document = boost::json::parse(body, ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    const boost::json::object* root = document.if_object();
    const boost::json::value* idValue = root ? root->if_contains("id") : nullptr;
    const boost::json::value* fullValue = root ? root->if_contains("fullFrame") : nullptr;
    // An id that is valid JSON but not a signed 64-bit integer, such as 1.0 or "7", is refused as
    // well.
    if (!idValue || !idValue->is_int64() || !fullValue || !fullValue->is_bool()) {
        why = "no integer \"id\" and boolean \"fullFrame\"";
        return false;
    }
    id = idValue->get_int64();
    full = fullValue->get_bool();
    return true;
}

}  // namespace

FrameRecorder::FrameRecorder(Options options, CaptureWriter& writer)
    : _options(std::move(options)), _writer(writer) {}

bool FrameRecorder::fail(const std::string& what) {
    _error = what;
    return false;
}

bool FrameRecorder::connect() {
    // Each call makes a new client, which replaces any client from an earlier call.
    _client = HttpClient::makePtr(_options.host, _options.port);
    const std::string where = _options.host + ":" + _options.port;
    if (!_client->setAuthKey(_options.password)) {
        return fail(whyNoConnection());
    }
    std::string params;
    if (!_client->getData(RequestTargets::sceneParams(_client->getAuthKey()), params)) {
        return fail("cannot fetch the scene parameters from " + where);
    }
    try {
        std::map<std::string, PopulationInfo> populations;
        // Parsed only to prove the parameters are usable; the populations are discarded, and the
        // text itself goes to the writer.
        FrameParser::parseSceneParams(params, populations);
    } catch (const std::exception& e) {
        return fail("the scene parameters from " + where + " are not usable: " + e.what());
    }
    if (!_writer.open(where, params)) {
        return fail(_writer.error());
    }
    return true;
}

std::string FrameRecorder::whyNoConnection() {
    const std::string where = _options.host + ":" + _options.port;
    const std::string transport =
        ConnectionProbe(_options.host, _options.port, HttpClient::kDefaultInactivity).diagnose();
    if (!transport.empty()) {
        return transport;
    }
    // The connection works: the answer to the password says the rest.
    std::string answer;
    int status = 0;
    // Repeats the connect request with the password to read its HTTP status; of the answer's text,
    // only a "V2/" prefix is examined.
    _client->getData(RequestTargets::connect(_options.password), answer, status);
    if (status == 403) {
        return "the simulator at " + where + " refused the password";
    }
    if (status == 200 && answer.compare(0, 3, "V2/") == 0) {
        return "the simulator at " + where + " accepted the password only on a second try";
    }
    return where + " answers, but not as a simulator of this protocol" +
           (status != 0 ? " (HTTP status " + std::to_string(status) + " to the connect request)"
                        : std::string(" (no HTTP answer to the connect request)"));
}

// Sleeps in steps of at most 10 ms, so a stop request is noticed within about that time.
void FrameRecorder::pause(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
    const auto until = Clock::now() + duration;
    while (!stop.load() && Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(10), until - Clock::now()));
    }
}

bool FrameRecorder::run(const std::atomic<bool>& stop,
                        const std::function<void(const Stats&)>& progress) {
    if (!_client) {
        return fail("not connected");
    }
    const auto started = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - started).count();
    };
    bool askFullFrame = true;  // the first frame, and after a gap, as the session does
    std::optional<int64_t> lastId;
    bool failing = false;       // in a run of failed requests
    double failingSince = 0.0;  // since the first of them
    // Ends a run of failed requests: it counts as one outage, with the time it took.
    const auto endOutage = [&](double now) {
        if (failing) {
            _stats.disconnectedSeconds += now - failingSince;
            ++_stats.outages;
            failing = false;
        }
    };
    std::string body;
    // With seconds at 0 or below, recording goes on until stop is set; otherwise the time is
    // checked before each request, so the last cycle can end slightly after the limit.
    while (!stop.load() && (_options.seconds <= 0.0 || elapsed() < _options.seconds)) {
        const auto cycleStart = Clock::now();
        body.clear();
        int status = 0;
        if (!_client->getData(RequestTargets::frame(_client->getAuthKey(), askFullFrame), body,
                              status)) {
            ++_stats.failures;
            if (!failing) {
                failing = true;
                // The outage is dated from the start of its first failed cycle, not from the
                // moment the failure was seen.
                failingSince = std::chrono::duration<double>(cycleStart - started).count();
            }
            // A 403 means the key is no longer accepted; a new key is fetched, and when that
            // succeeds the next request asks for a full frame.
            if (status == 403 && _client->setAuthKey(_options.password)) {
                std::cerr << "quorvel-capture: the simulator refused the key; authenticated again"
                          << std::endl;
                askFullFrame = true;  // a new key is a new session for the simulator
            }
            pause(kRetryPause, stop);
            continue;
        }
        const double receivedAt = elapsed();
        // Any answer ends an outage, even one that then turns out not to be a frame.
        endOutage(receivedAt);
        int64_t id = 0;
        bool full = false;
        std::string why;
        if (!readFrameHead(body, id, full, why)) {
            ++_stats.failures;
            std::cerr << "quorvel-capture: a frame answer is not a frame document (" << why
                      << "); not recorded" << std::endl;
            pause(kRetryPause, stop);
            continue;
        }
        // An answer with id -1 is not recorded or counted and does not take part in gap detection,
        // but the cycle still reports progress and keeps its pace.
        if (id != -1) {
            // For example, after frame 41 a partial frame 43 counts one gap, and the next request
            // asks for a full frame; a full frame is never counted as a gap.
            if (full) {
                askFullFrame = false;
                ++_stats.fullFrames;
            } else if (lastId && id != *lastId + 1) {
                // Frames were missed: the next full frame brings the capture back in step.
                ++_stats.gaps;
                askFullFrame = true;
            }
            // Every recorded frame, full or partial, becomes the reference for the next gap check.
            lastId = id;
            if (!_writer.writeFrame(receivedAt, id, full, body)) {
                return fail(_writer.error());
            }
            ++_stats.frames;
            _stats.documentBytes += body.size();
        }
        _stats.elapsedSeconds = elapsed();
        if (progress) {
            progress(_stats);
        }
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cycleStart);
        // Paces cycles from each cycle's start: with a 30 ms frameTime and 12 ms spent, the pause
        // is 18 ms; an overrun cycle still pauses 1 ms.
        pause(std::max(std::chrono::milliseconds(1), _options.frameTime - spent), stop);
    }
    _stats.elapsedSeconds = elapsed();
    // A run of failures still open when the loop ends is closed as an outage at the end time.
    endOutage(_stats.elapsedSeconds);
    return true;
}

}  // namespace QuorvelOmniverseConnector
