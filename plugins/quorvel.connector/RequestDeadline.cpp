/*
 * Bounds a blocking request by two clocks. One is an inactivity window counted from when the
 * current wait began. The other is an overall end, fixed at construction from the cap or from an
 * earlier caller limit. nextSlice throws once either runs out or the cancel flag is cleared;
 * otherwise it returns how long the next wait may block.
 */
#include <quorvel/connector/RequestDeadline.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace QuorvelOmniverseConnector {

RequestDeadline::RequestDeadline(std::chrono::milliseconds inactivity,
                                 std::chrono::milliseconds cap, const std::atomic<bool>* keepGoing,
                                 std::optional<Clock::time_point> notAfter)
    : _inactivity(inactivity), _cap(cap), _end(Clock::now() + cap), _keepGoing(keepGoing) {
    // A caller limit replaces the cap's end only when it is earlier, and the flag makes the
    // timeout message name the caller.
    if (notAfter && *notAfter < _end) {
        _end = *notAfter;
        _endIsCallers = true;
    }
}

void RequestDeadline::checkFlag(const char* what) const {
    if (_keepGoing != nullptr && !_keepGoing->load()) {
        throw std::runtime_error(std::string(what) + ": cancelled");
    }
}

std::chrono::milliseconds RequestDeadline::nextSlice(Clock::time_point waitStarted,
                                                     const char* what) const {
    using std::chrono::milliseconds;
    checkFlag(what);
    const Clock::time_point now = Clock::now();
    const auto quiet = std::chrono::ceil<milliseconds>(waitStarted + _inactivity - now);
    if (quiet.count() <= 0) {
        throw std::runtime_error(std::string(what) + ": no progress for " +
                                 std::to_string(_inactivity.count()) + " ms");
    }
    const auto total = std::chrono::ceil<milliseconds>(_end - now);
    if (total.count() <= 0) {
        throw std::runtime_error(
            std::string(what) +
            (_endIsCallers ? std::string(": the caller's time limit ran out")
                           : ": request not done within " + std::to_string(_cap.count()) + " ms"));
    }
    // Example: 300 ms of quiet and 2000 ms overall left give 300, which is cut to kFlagCheck when
    // a flag is watched so that cancellation is seen between slices.
    milliseconds slice = std::min(quiet, total);
    if (_keepGoing != nullptr) {
        slice = std::min(slice, kFlagCheck);
    }
    return slice;
}

}  // namespace QuorvelOmniverseConnector
