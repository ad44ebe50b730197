// FetchRequests: the requests the drawing step hands to the fetch thread (run-state and speed
// commands, a scene-parameter refresh) and their outcomes. Any thread (own mutex); never fails.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace QuorvelOmniverseConnector {

class FetchRequests {
  public:
    using Ptr = std::shared_ptr<FetchRequests>;

    static Ptr makePtr() { return std::make_shared<FetchRequests>(); }

    // What the fetch thread sends before its next frame request, in this order.
    struct Work {
        bool startStop = false;
        std::optional<float> speed;
        bool sceneParams = false;
    };

    // What the fetch thread did since the drawing step last looked.
    struct Outcome {
        bool startStopSent = false;
        std::optional<float> speedSent;
        std::optional<std::string> sceneParams;  // a received scene-parameters document
    };

    // Application thread (the fetch thread also asks for the scene parameters after it has
    // authenticated again). A command already waiting or in flight is not asked for twice; a
    // waiting speed takes the newer value.
    void askStartStop();
    void askSpeed(float speed);
    void askSceneParams();

    // Fetch thread: the waiting work, which is in flight from now on.
    Work takeWork();
    // Fetch thread: how a request of the work went. A command that failed may be asked again.
    void reportStartStop(bool sent);
    void reportSpeed(float speed, bool sent);
    void reportSceneParams(std::optional<std::string> document);

    // Application thread: the outcomes since the last call; commands may be asked again after.
    Outcome takeOutcome();

  private:
    enum class State { Idle, Asked, InFlight, Done };

    std::mutex _mutex;
    State _startStop = State::Idle;
    State _speed = State::Idle;
    float _speedValue = 0.0f;
    bool _sceneParamsAsked = false;
    bool _sceneParamsInFlight = false;
    std::optional<std::string> _sceneParams;
};

}  // namespace QuorvelOmniverseConnector
