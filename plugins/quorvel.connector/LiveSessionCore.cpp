#include <quorvel/connector/LiveSessionCore.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <utility>

#include <quorvel/connector/BufferRetentionLimit.h>
#include <quorvel/connector/FrameParser.h>
#include <quorvel/connector/Item.h>
#include <quorvel/connector/Logging.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/OmniverseSceneUpdater.h>
#include <quorvel/connector/RequestTargets.h>

namespace QuorvelOmniverseConnector {

// Shared by every core of the process and never reset: a new core inherits the parity of the
// drawing calls and the time of the last drawing pass from the previous one.
static int64_t frameCount = 0;  // calls of updateFullFrame
static int64_t lastMs = 0;      // wall-clock ms of the last pass through the pacing gate; 0: never

namespace {

constexpr std::chrono::milliseconds retryPause{1000};

// A backlog of queued frames above this is memory the process should not keep once drained.
constexpr int64_t kBacklogBytes = 32ll << 20;

// Frames are freed on the application thread, into the fetch thread's malloc arena, where the
// freed pages stay resident until something trims them: after a backlog has drained, they are
// given back.
void handBackMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Whether `port` is a number outside the TCP port range. The lookup below takes the number modulo
// 65536 and would reach another port; a service name is left to the lookup.
bool portNumberOutOfRange(const std::string& port) {
    size_t digits = port.empty() || (port[0] != '-' && port[0] != '+') ? 0 : 1;
    if (digits == port.size() ||
        port.find_first_not_of("0123456789", digits) != std::string::npos) {
        return false;
    }
    if (port[0] == '-') {
        return true;
    }
    const size_t first = port.find_first_not_of('0', digits);
    if (first == std::string::npos) {
        return true;  // 0
    }
    return port.size() - first > 5 || std::stol(port.substr(first)) > 65535;
}

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LiveSessionCore::~LiveSessionCore() {
    // The fetch thread reads this object's fields: it must be gone before they are.
    try {
        stop();
    } catch (const std::exception& e) {
        QV_LOG("error") << "Stopping the session failed: " << e.what();
    } catch (...) {
        QV_LOG("error") << "Stopping the session failed with an unknown exception";
    }
}

std::string LiveSessionCore::prepare(const Configuration& configuration) {
    _connectorConfiguration = configuration;
    // The drawing step divides by the first; the frame queue refuses a capacity below 1.
    if (_connectorConfiguration.frameCacheRerequestFrameCount < 1) {
        QV_LOG("error") << "frameCacheRerequestFrameCount must be at least 1, not "
                        << _connectorConfiguration.frameCacheRerequestFrameCount << "; using 1";
        _connectorConfiguration.frameCacheRerequestFrameCount = 1;
    }
    if (_connectorConfiguration.frameCacheBytes < 1) {
        QV_LOG("error") << "frameCacheBytes must be at least 1, not "
                        << _connectorConfiguration.frameCacheBytes << "; using 1";
        _connectorConfiguration.frameCacheBytes = 1;
    }
    if (_connectorConfiguration.frameCacheSize < 1) {
        QV_LOG("error") << "frameCacheSize must be at least 1, not "
                        << _connectorConfiguration.frameCacheSize << "; using 1";
        _connectorConfiguration.frameCacheSize = 1;
    }
    if (_connectorConfiguration.requestInactivity < 1) {
        QV_LOG("error") << "requestInactivity must be at least 1, not "
                        << _connectorConfiguration.requestInactivity << "; using 1";
        _connectorConfiguration.requestInactivity = 1;
    }
    if (_connectorConfiguration.prepareTimeLimit < 1) {
        QV_LOG("error") << "prepareTimeLimit must be at least 1, not "
                        << _connectorConfiguration.prepareTimeLimit << "; using 1";
        _connectorConfiguration.prepareTimeLimit = 1;
    }
    _prepared = false;
    if (portNumberOutOfRange(_connectorConfiguration.port)) {
        QV_LOG("error") << "Port " << _connectorConfiguration.port
                        << " is outside 1..65535; not connecting";
        _httpClient.reset();
        return "";
    }
    // The caller waits for all of it (the application thread): the whole exchange is bounded,
    // however slowly a server keeps answering.
    const std::chrono::milliseconds limit(_connectorConfiguration.prepareTimeLimit);
    const HttpClient::Clock::time_point notAfter = HttpClient::Clock::now() + limit;
    _httpClient =
        HttpClient::makePtr(_connectorConfiguration.host, _connectorConfiguration.port,
                            std::chrono::milliseconds(_connectorConfiguration.requestInactivity));
    if (_httpClient->setAuthKey(_connectorConfiguration.password, nullptr, notAfter)) {
        std::string scenePath = getSceneParams(_httpClient, notAfter);
        if (!_prepared && HttpClient::Clock::now() >= notAfter) {
            QV_LOG("error") << "The scene parameters did not arrive within the prepare time limit "
                               "of "
                            << limit.count() << " ms";
        }
        return scenePath;
    }
    if (HttpClient::Clock::now() >= notAfter) {
        QV_LOG("error") << "The simulator did not complete the connection within the prepare "
                           "time limit of "
                        << limit.count() << " ms";
    }
    QV_LOG("error") << "Failed to acquire model auth key ";
    return "";
}

std::string LiveSessionCore::getSceneParams(HttpClientPtr client,
                                            std::optional<HttpClient::Clock::time_point> notAfter) {
    if (!client) {
        return "";
    }
    std::string body;
    HttpClient::Report report;
    if (!client->getData(RequestTargets::sceneParams(client->getAuthKey()), body, report, nullptr,
                         notAfter)) {
        return "";  // the client has logged why; the population table stays as it was
    }
    std::string scenePath = FrameParser::parseSceneParams(body, _populationInfos);
    _prepared = true;
    return scenePath;
}

int LiveSessionCore::start(uint64_t stageId) {
    // A session whose prepare failed has no key: it would poll and be refused forever.
    if (!_httpClient || !_prepared) {
        QV_LOG("error") << "Cannot start session on stage " << stageId << ": not prepared";
        return 1;
    }
    // Replacing a handle that still owns a running thread would terminate the process.
    endFetchThread();

    _frameQueue = FrameQueue::makePtr(_connectorConfiguration.frameCacheSize,
                                      _connectorConfiguration.frameCacheBytes);
    _fetchRequests = FetchRequests::makePtr();
    _connector = OmniverseConnector::get();
    _sceneUpdater = OmniverseSceneUpdater::makePtr(_connector);
    _sceneUpdater->setActivationBudget(editBudget());
    if (!_connector->start(stageId)) {
        QV_LOG("error") << "Cannot start session: no stage with id " << stageId
                        << " in the stage cache";
        return 1;
    }
    _sceneUpdater->prepareCache(_populationInfos);
    // The new updater knows no element and the previous session's prims are gone with its root:
    // only a full frame brings back the values that incremental frames no longer repeat.
    _requestFullFrame.exchange(true);

    {
        std::lock_guard<std::mutex> lock(_pauseMutex);
        _httpThreadRun.exchange(true);
    }
    // The ids a previous session tracked belong to its stage; the new one starts with a full
    // frame. No fetch thread runs now to read them.
    _allSessionElements.clear();
    std::set<std::string> knownPopulations;
    for (const auto& population : _populationInfos) {
        knownPopulations.insert(population.first);
    }
    // The copies are taken here, before the thread exists, so the thread never reads the
    // members that a later start or prepare replaces.
    _httpThread = std::thread(
        [this, client = _httpClient, queue = _frameQueue, requests = _fetchRequests,
         frameTime = _connectorConfiguration.frameTime, password = _connectorConfiguration.password,
         known = std::move(knownPopulations)]() mutable {
            httpThreadFunc(client, queue, requests, frameTime, password, std::move(known));
        });
    _frameCounter = 0;
    return 0;
}

void LiveSessionCore::stop() {
    endFetchThread();
    if (_connector) {
        _connector->removeSessionPrim();
    }
}

bool LiveSessionCore::isConnected() {
    return _connected.load();
}

bool LiveSessionCore::pacingGateOpen(int64_t nowMs, int64_t lastPassMs, int32_t frameTime) {
    if (lastPassMs <= 0 || nowMs < lastPassMs) {
        return true;
    }
    return nowMs - lastPassMs >= frameTime;
}

void LiveSessionCore::endFetchThread() {
    {
        // Under the pause mutex, so a thread about to pause sees the flag and does not sleep.
        std::lock_guard<std::mutex> lock(_pauseMutex);
        _httpThreadRun.exchange(false);
    }
    _pauseEvent.notify_all();
    if (_httpThread.joinable()) {
        _httpThread.join();
    }
    _connected.store(false);   // no session runs: nothing is connected to the simulator
    releaseDrawnFrame();       // no fetch thread is left to do it
    _frameInProgress.reset();  // the next session starts with a frame of its own
    if (_fetchRequests && _sceneUpdater) {
        applyCommandOutcome(_fetchRequests->takeOutcome());
    }
}

void LiveSessionCore::pauseFetchThread(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(_pauseMutex);
    _pauseEvent.wait_for(lock, duration, [this] { return !_httpThreadRun.load(); });
}

void LiveSessionCore::handOverDrawnFrame(FrameQueueItem::Ptr frame) {
    FrameQueueItem::Ptr previous;  // not yet taken by the fetch thread: released here, unlocked
    std::lock_guard<std::mutex> lock(_drawnFrameMutex);
    previous = std::exchange(_drawnFrame, std::move(frame));
}

void LiveSessionCore::releaseDrawnFrame() {
    FrameQueueItem::Ptr drawn;  // released after the lock
    std::lock_guard<std::mutex> lock(_drawnFrameMutex);
    drawn = std::move(_drawnFrame);
}

void LiveSessionCore::httpThreadFunc(HttpClientPtr client, FrameQueue::Ptr queue,
                                     FetchRequests::Ptr requests, int frameTime,
                                     std::string password, std::set<std::string> knownPopulations) {
    int64_t backlogPeak = 0;
    // Populations frames name that the scene parameters do not: said once each.
    std::set<std::string> unknownPopulations;
    std::set<std::string> reportedPopulations;
    // Every answer is read into this one buffer: a new one per frame of megabytes would be
    // fresh pages to fault in, every frame.
    std::string body;
    BufferRetentionLimit bodyLimit;
    while (_httpThreadRun.load()) {
        const auto cycleStart = std::chrono::steady_clock::now();
        releaseDrawnFrame();
        try {
            sendFetchWork(*client, *queue, *requests, knownPopulations);
            const bool askFullFrame = _requestFullFrame.load();
            body.clear();
            HttpClient::Report report;
            const bool exchanged =
                client->getData(RequestTargets::frame(client->getAuthKey(), askFullFrame), body,
                                report, &_httpThreadRun);
            if (!exchanged) {
                _connected.store(false);
                // Only a refused key means the simulator restarted and forgot this session.
                if (report.status == 403) {
                    authenticateAgain(*client, *requests, password);
                }
                pauseFetchThread(retryPause);
                continue;
            }
            _connected.store(true);
            _reauthFailureLogged = false;
            FrameQueueItem::Ptr frame = FrameParser::parseFrame(
                body, _allSessionElements, &knownPopulations, &unknownPopulations);
            reportUnknownPopulations(unknownPopulations, reportedPopulations);
            if (frame) {
                // Kept until a full frame arrives: an answer without a frame (none due yet, or the
                // model stopped) does not carry the full frame that was asked for. A request that
                // the drawing step made while this one was in flight still needs its own.
                if (askFullFrame && frame->isFull) {
                    _requestFullFrame.exchange(false);
                }
                queue->push(frame, frame->isFull);
            }
            frame.reset();
            // What one outsized answer made it grow to is not kept for long; the short answers
            // between frames do not make it go.
            if (body.capacity() > bodyLimit.afterUse(body.size())) {
                body = std::string();
            }
            // The backlog's high-water mark; once it has drained to a quarter, its memory goes.
            const int64_t queued = queue->queuedBytes();
            backlogPeak = std::max(backlogPeak, queued);
            if (backlogPeak > kBacklogBytes && queued < backlogPeak / 4) {
                handBackMemory();
                backlogPeak = queued;
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - cycleStart);
            pauseFetchThread(std::max(std::chrono::milliseconds(1),
                                      std::chrono::milliseconds(frameTime) - elapsed));
        } catch (const std::exception& e) {
            QV_LOG("info") << "Error in request cycle..." << e.what() << std::endl;
            pauseFetchThread(retryPause);
        } catch (...) {
            // Anything escaping the thread would terminate the process.
            QV_LOG("info") << "Error in request cycle..."
                           << "unknown exception" << std::endl;
            pauseFetchThread(retryPause);
        }
    }
}

void LiveSessionCore::reportUnknownPopulations(std::set<std::string>& unknown,
                                               std::set<std::string>& reported) {
    // A bound on the names kept: a simulator naming a new population every frame must not grow
    // the memory, nor fill the log.
    constexpr size_t kMaxReported = 256;
    for (const std::string& population : unknown) {
        if (reported.size() >= kMaxReported || !reported.insert(population).second) {
            continue;
        }
        QV_LOG("error") << "Population " << population
                        << " is not in the scene parameters: its elements are ignored"
                        << (reported.size() == kMaxReported ? " (further ones are not named)" : "");
    }
    unknown.clear();
}

void LiveSessionCore::sendFetchWork(HttpClient& client, FrameQueue& queue, FetchRequests& requests,
                                    std::set<std::string>& knownPopulations) {
    const FetchRequests::Work work = requests.takeWork();
    std::string ignored;
    // The run state changes before the speed, as the user set them. Each is reported on its own:
    // a command the simulator fails never holds up the frames, whose request alone tells whether
    // the session is connected.
    if (work.startStop) {
        HttpClient::Report report;
        std::optional<int> answer;
        if (client.getData(RequestTargets::startStop(client.getAuthKey()), ignored, report,
                           &_httpThreadRun)) {
            answer = 200;
        } else if (report.status != 403 && (report.status != 0 || report.wentOut)) {
            // It toggles the model: once it may have reached the simulator it is never sent
            // again, answered or not. Only one that did not reach it (no connection) or was
            // refused for its key (then nothing was toggled) goes again.
            answer = report.status;
        }
        requests.reportStartStop(answer);
        if (answer) {
            queue.clear();  // frames from before the run state changed
        }
        ignored.clear();
    }
    if (work.speed) {
        HttpClient::Report report;
        const bool ok = client.getData(RequestTargets::setSpeed(client.getAuthKey(), *work.speed),
                                       ignored, report, &_httpThreadRun);
        // Setting a speed twice does no harm: one that failed goes again, after a pause. One that
        // the simulator refused as such (a speed it does not take) is done: it would only be
        // refused again.
        const bool refused = report.status >= 400 && report.status < 500 && report.status != 403;
        requests.reportSpeed(*work.speed, ok || refused);
        ignored.clear();
    }
    if (work.sceneParams) {
        std::string document;
        const bool received = client.getData(RequestTargets::sceneParams(client.getAuthKey()),
                                             document, &_httpThreadRun);
        if (received) {
            // The populations frames may name from now on; the drawing step makes their pools.
            std::map<std::string, PopulationInfo> populations;
            try {
                FrameParser::parseSceneParams(document, populations);
            } catch (const std::exception&) {
                // The drawing step parses it too, keeps the same populations and reports it.
            }
            for (const auto& population : populations) {
                knownPopulations.insert(population.first);
            }
        }
        requests.reportSceneParams(received ? std::optional<std::string>(std::move(document))
                                            : std::nullopt);
    }
}

void LiveSessionCore::authenticateAgain(HttpClient& client, FetchRequests& requests,
                                        const std::string& password) {
    if (!_reauthFailureLogged) {
        QV_LOG("info") << "The simulator refused the session key; authenticating again";
    }
    if (!client.setAuthKey(password, &_httpThreadRun)) {
        if (!_reauthFailureLogged) {
            QV_LOG("error") << "Failed to acquire model auth key ";
            _reauthFailureLogged = true;  // retried once per pause, logged once per outage
        }
        return;
    }
    _reauthFailureLogged = false;
    QV_LOG("info") << "Authenticated again";
    // Fetched with the next cycle's work, as a refresh is, before its frame request.
    requests.askSceneParams();
    // A new key is a new session for the simulator: the stage is brought back in step whole.
    _requestFullFrame.exchange(true);
}

void LiveSessionCore::updateFullFrame() {
    // Only a running session has an attached stage, a queue and an updater to work with.
    if (!_httpThreadRun.load() || !_frameQueue || !_sceneUpdater || !_fetchRequests) {
        return;
    }
    ++frameCount;
    if (frameCount % 2 == 0) {
        return;
    }
    const int64_t now = wallClockMs();
    if (!pacingGateOpen(now, lastMs, _connectorConfiguration.frameTime)) {
        return;
    }
    lastMs = now;

    const int32_t pass = _frameCounter;
    _frameCounter = pass == std::numeric_limits<int32_t>::max() ? 0 : pass + 1;
    takeFetchOutcome();
    if (pass % _connectorConfiguration.frameCacheRerequestFrameCount == 0) {
        _fetchRequests->askSceneParams();  // applied when the fetch thread has it
    }

    const auto passEnds = std::chrono::steady_clock::now() + editBudget();
    FrameQueueItem::Ptr frame = std::move(_frameInProgress);
    bool resumed = frame != nullptr;
    if (!resumed) {
        frame = _frameQueue->front();
    }
    const bool drawing = frame != nullptr;
    while (frame) {
        bool done = false;
        try {
            done = drawFullFrame(frame, resumed, passEnds);
        } catch (...) {
            // The frame was applied only in part, and a held-back update that fails would fail
            // again on every later incremental frame: a full frame puts the stage back in step.
            _requestFullFrame.exchange(true);
            throw;
        }
        if (!done) {
            _frameInProgress = std::move(frame);
            break;
        }
        handOverDrawnFrame(std::move(frame));
        // A frame that took several passes left drawing a frame behind the simulator, which
        // sends one per pass: behind it would stay, showing the model later and later until the
        // queue's bound drops frames. What is left of this pass goes to the next frame.
        // Otherwise one frame a pass: two frames in one pass would show only the second.
        if (!resumed || std::chrono::steady_clock::now() >= passEnds) {
            break;
        }
        frame = _frameQueue->front();
        resumed = false;
    }
    if (!drawing) {
        // Held back for one pass, not for a next frame: a model that stops or pauses sends none,
        // and its newest elements would stay shown with what their prims showed before.
        if (!_sceneUpdater->delayedUpdates().empty()) {
            _sceneUpdater->postDelayedUpdates(passEnds);
        }
        // A large turnover is shown a budget's worth a pass.
        _sceneUpdater->authorActivations();
    }
    // What is left of a light pass makes the pool prims owed, before a turnover needs them.
    _sceneUpdater->makeOwedPoolPrims(passEnds);
    // Elements skipped and pools not made while the session root was inactive come back whole.
    if (_sceneUpdater->takeOutageEnded()) {
        _sceneUpdater->prepareCache(_populationInfos);
        _requestFullFrame.exchange(true);
    }
    // Read on every pass, not only after a drawn frame: a stopped simulator sends no frames,
    // and the command that starts it again must still reach it.
    forwardStageCommands();
}

void LiveSessionCore::takeFetchOutcome() {
    FetchRequests::Outcome outcome = _fetchRequests->takeOutcome();
    applyCommandOutcome(outcome);
    if (outcome.sceneParams) {
        FrameParser::parseSceneParams(*outcome.sceneParams, _populationInfos);
        if (_sceneUpdater->prepareCache(_populationInfos)) {
            _requestFullFrame.exchange(true);  // the new pools' elements come with a full frame
        }
    }
}

void LiveSessionCore::applyCommandOutcome(const FetchRequests::Outcome& outcome) {
    if (outcome.startStopAnswer) {
        // Reset whatever the answer: the user's request has been made once, and sending it
        // again could toggle the model back.
        _sceneUpdater->resetSceneState();
        const int answer = *outcome.startStopAnswer;
        if (answer == 200) {
            QV_LOG("info") << "Start/stop request delivered";
        } else if (answer == 0) {
            QV_LOG("error") << "The start/stop request got no answer; it may have reached the "
                               "simulator, so it is not sent again";
        } else {
            QV_LOG("error") << "The simulator answered the start/stop request with status "
                            << answer << "; it is not sent again";
        }
    }
    if (outcome.speedSent) {
        _sceneUpdater->resetSceneSpeed(*outcome.speedSent);
    }
}

void LiveSessionCore::forwardStageCommands() {
    // A command for a simulator that does not answer would only fail; it waits on the stage.
    if (!_connected.load()) {
        return;
    }
    if (_sceneUpdater->peekSceneState() != 0) {
        _fetchRequests->askStartStop();
    }
    const float speed = _sceneUpdater->peekSceneSpeed();
    if (!(speed == 0.0f)) {  // a NaN is a request too
        _fetchRequests->askSpeed(speed);
    }
}

bool LiveSessionCore::drawFullFrame(const FrameQueueItem::Ptr& frame, bool resumed,
                                    std::chrono::steady_clock::time_point until) {
    if (resumed) {
        return _sceneUpdater->applyFrame(*frame, static_cast<int32_t>(_lastFrameId), _nextItem,
                                         until);
    }
    if (frame->isFull) {
        QV_LOG("info") << "Full frame";
        _sceneUpdater->clearDelayedUpdates();
    } else {
        _sceneUpdater->postDelayedUpdates(until);
    }
    const bool followsLast =
        _lastFrameId != std::numeric_limits<int64_t>::max() && frame->id == _lastFrameId + 1;
    if (!frame->isFull && !followsLast) {
        _requestFullFrame.exchange(true);  // a frame was missed
    }
    _lastFrameId = frame->id;
    const int frameNumber = static_cast<int32_t>(_lastFrameId);

    _nextItem = 0;
    return _sceneUpdater->applyFrame(*frame, frameNumber, _nextItem, until);
}

}  // namespace QuorvelOmniverseConnector
