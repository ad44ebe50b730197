// RequestDeadline: the time limits of one request: no single wait beyond the inactivity bound, the
// whole request within its cap (and the caller's own end, if any), and an early end once the
// caller's run flag turns false. Made and used by the thread that performs the request; a limit
// that is reached throws std::runtime_error.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace QuorvelOmniverseConnector {

class RequestDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    // While a run flag is given, no wait slice is longer than this, so that a flag turned false
    // ends the request about this soon.
    static constexpr std::chrono::milliseconds kFlagCheck{100};

    // `keepGoing` may be null (the request then runs until done or out of time); otherwise it
    // must outlive the request. `notAfter`: an end of the caller's, for a request that is one
    // step of a longer bounded task; the earlier of it and the cap applies.
    RequestDeadline(std::chrono::milliseconds inactivity, std::chrono::milliseconds cap,
                    const std::atomic<bool>* keepGoing,
                    std::optional<Clock::time_point> notAfter = std::nullopt);

    // For a wait that began at `waitStarted`: how long its next slice may last (at least 1 ms).
    // Throws "<what>: ..." naming the limit when the wait must end instead.
    std::chrono::milliseconds nextSlice(Clock::time_point waitStarted, const char* what) const;

    // Throws "<what>: cancelled" when the run flag is false.
    void checkFlag(const char* what) const;

  private:
    std::chrono::milliseconds _inactivity;
    std::chrono::milliseconds _cap;
    Clock::time_point _end;
    bool _endIsCallers = false;  // the caller's end came before the cap
    const std::atomic<bool>* _keepGoing;
};

}  // namespace QuorvelOmniverseConnector
