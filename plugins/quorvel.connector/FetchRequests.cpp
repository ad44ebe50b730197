/*
 * Tracks three requests between the side that asks and the side that sends. Start/stop and speed
 * each move from Idle to Asked, InFlight, Done and back to Idle. The scene parameters use an asked
 * flag, an in-flight flag and a waiting document. takeWork hands out what was asked, the report
 * methods record answers, and takeOutcome hands each result out once; every method holds _mutex.
 */
#include <quorvel/connector/FetchRequests.h>

#include <algorithm>
#include <utility>

namespace QuorvelOmniverseConnector {

void FetchRequests::askStartStop() {
    std::lock_guard<std::mutex> lock(_mutex);
    // An ask made while one is asked, in flight, or done but unread is dropped, not queued.
    if (_startStop == State::Idle) {
        _startStop = State::Asked;
    }
}

void FetchRequests::askSpeed(float speed) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Until the speed is in flight, a newer speed replaces the asked one. After that, a new speed
    // is dropped.
    if (_speed == State::Idle || _speed == State::Asked) {
        _speed = State::Asked;
        _speedValue = speed;
    }
}

void FetchRequests::askSceneParams() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_sceneParamsInFlight) {
        _sceneParamsAsked = true;
    }
}

FetchRequests::Work FetchRequests::takeWork() {
    std::lock_guard<std::mutex> lock(_mutex);
    Work work;
    if (_startStop == State::Asked) {
        _startStop = State::InFlight;
        work.startStop = true;
    }
    if (_speed == State::Asked &&
        (_speedRetryPause.count() == 0 || Clock::now() >= _speedNotBefore)) {
        _speed = State::InFlight;
        work.speed = _speedValue;
    }
    if (_sceneParamsAsked) {
        _sceneParamsAsked = false;
        _sceneParamsInFlight = true;
        work.sceneParams = true;
    }
    return work;
}

void FetchRequests::reportStartStop(std::optional<int> answer) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A missing answer goes back to Idle, so the request is sent again only after a new ask.
    _startStop = answer ? State::Done : State::Idle;
    _startStopAnswer = answer.value_or(0);
}

void FetchRequests::reportSpeed(float speed, bool sent) {
    std::lock_guard<std::mutex> lock(_mutex);
    _speed = sent ? State::Done : State::Idle;
    _speedValue = speed;
    if (sent) {
        _speedRetryPause = std::chrono::milliseconds(0);
        return;
    }
    // Each failed send doubles the pause before the next asked speed may go: the first pause, then
    // twice it, then four times, and so on up to the cap.
    _speedRetryPause = _speedRetryPause.count() == 0
                           ? _firstSpeedRetryPause
                           : std::min(_speedRetryPause * 2, kLongestSpeedRetryPause);
    _speedNotBefore = Clock::now() + _speedRetryPause;
}

void FetchRequests::reportSceneParams(std::optional<std::string> document) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sceneParamsInFlight = false;
    if (document) {
        _sceneParams = std::move(document);  // a newer document replaces one not yet read
    }
}

FetchRequests::Outcome FetchRequests::takeOutcome() {
    std::lock_guard<std::mutex> lock(_mutex);
    Outcome outcome;
    if (_startStop == State::Done) {
        _startStop = State::Idle;
        outcome.startStopAnswer = _startStopAnswer;
    }
    if (_speed == State::Done) {
        _speed = State::Idle;
        outcome.speedSent = _speedValue;
    }
    outcome.sceneParams = std::exchange(_sceneParams, std::nullopt);
    return outcome;
}

}  // namespace QuorvelOmniverseConnector
