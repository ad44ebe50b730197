// FetchRequests: the requests the drawing step hands to the fetch thread (run-state and speed
// commands, a scene-parameter refresh) and their outcomes. Any thread (own mutex); never fails.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace QuorvelOmniverseConnector {

class FetchRequests {
  public:
    using Ptr = std::shared_ptr<FetchRequests>;
    using Clock = std::chrono::steady_clock;

    // The pause before a failed speed request goes again; it doubles with every further failure
    // up to kLongestSpeedRetryPause, so a simulator that keeps refusing is not asked at the frame
    // rate.
    static constexpr std::chrono::milliseconds kFirstSpeedRetryPause{1000};
    static constexpr std::chrono::milliseconds kLongestSpeedRetryPause{16000};

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<FetchRequests>(std::forward<Args>(args)...);
    }

    explicit FetchRequests(std::chrono::milliseconds firstSpeedRetryPause = kFirstSpeedRetryPause)
        : _firstSpeedRetryPause(firstSpeedRetryPause) {}

    // What the fetch thread sends before its next frame request, in this order.
    struct Work {
        bool startStop = false;
        std::optional<float> speed;
        bool sceneParams = false;
    };

    // What the fetch thread did since the drawing step last looked.
    struct Outcome {
        // A start/stop request that went out: the simulator's status (200: done), or 0 when no
        // answer came. Either way it is not sent again: the command toggles the model.
        std::optional<int> startStopAnswer;
        std::optional<float> speedSent;
        std::optional<std::string> sceneParams;  // a received scene-parameters document
    };

    // Application thread (the fetch thread also asks for the scene parameters after it has
    // authenticated again). A command already waiting, in flight or done but not yet taken is
    // not asked for twice; a waiting speed takes the newer value.
    void askStartStop();
    void askSpeed(float speed);
    void askSceneParams();

    // Fetch thread: the waiting work, which is in flight from now on. A speed whose last request
    // failed waits for its retry pause to run out.
    Work takeWork();
    // Fetch thread: how a start/stop request went: the simulator's status, 0 when it went out
    // and no answer came, nullopt when it certainly did not reach the simulator (then it may be
    // asked again).
    void reportStartStop(std::optional<int> answer);
    // Fetch thread: a speed not sent may be asked again, after the retry pause.
    void reportSpeed(float speed, bool sent);
    void reportSceneParams(std::optional<std::string> document);

    // Application thread: the outcomes since the last call; commands may be asked again after.
    Outcome takeOutcome();

  private:
    enum class State { Idle, Asked, InFlight, Done };

    const std::chrono::milliseconds _firstSpeedRetryPause;
    std::mutex _mutex;
    State _startStop = State::Idle;
    int _startStopAnswer = 0;
    State _speed = State::Idle;
    float _speedValue = 0.0f;
    std::chrono::milliseconds _speedRetryPause{0};  // 0: the last speed request did not fail
    Clock::time_point _speedNotBefore;
    bool _sceneParamsAsked = false;
    bool _sceneParamsInFlight = false;
    std::optional<std::string> _sceneParams;
};

}  // namespace QuorvelOmniverseConnector
