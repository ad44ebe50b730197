// LiveSessionCore: one simulator session: authenticates, talks to the simulator on its own fetch
// thread, draws frames. Application thread only; fails by "", 1 or a log line; document and
// value-text errors propagate. The application thread never waits on the network after prepare.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <quorvel/connector/Configuration.h>
#include <quorvel/connector/FetchRequests.h>
#include <quorvel/connector/FrameQueue.h>
#include <quorvel/connector/FrameQueueItem.h>
#include <quorvel/connector/HttpClient.h>
#include <quorvel/connector/PopulationInfo.h>

namespace QuorvelOmniverseConnector {

// Held through shared pointers only; their headers (and the stage libraries) stay out of here.
class OmniverseConnector;
class OmniverseSceneUpdater;

class LiveSessionCore {
  public:
    using Ptr = std::shared_ptr<LiveSessionCore>;

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<LiveSessionCore>(std::forward<Args>(args)...);
    }

    LiveSessionCore() = default;
    ~LiveSessionCore();
    LiveSessionCore(const LiveSessionCore&) = delete;
    LiveSessionCore& operator=(const LiveSessionCore&) = delete;

    // Authenticates and loads the scene parameters; the scene path, or "" on failure.
    std::string prepare(const Configuration& configuration);
    // 0 when the session runs; 1 when not prepared or the stage with this id could not be
    // attached.
    int start(uint64_t stageId);
    // The drawing step, once per application update.
    void updateFullFrame();
    // Ends the fetch thread (bounded by the client's time limit plus one pause), applies what it
    // last reported of the stage's commands, and removes the session's prims.
    void stop();
    // True while a fetch thread runs and its most recent frame request succeeded.
    bool isConnected();
    // One scene-parameter exchange, given up at `notAfter` if set; refreshes the population
    // table, returns the scene path. Sets whether the session counts as prepared.
    std::string getSceneParams(HttpClientPtr client,
                               std::optional<HttpClient::Clock::time_point> notAfter = {});

    // Whether the drawing step's pacing gate opens at nowMs after a pass at lastMs (0: never).
    // A clock that stepped backwards opens the gate rather than stalling drawing until it
    // catches up again.
    static bool pacingGateOpen(int64_t nowMs, int64_t lastMs, int32_t frameTime);

  private:
    // Applies the frame until `until`; a frame `resumed` goes on where the last pass left it.
    // True once it is all applied.
    bool drawFullFrame(const FrameQueueItem::Ptr& frame, bool resumed,
                       std::chrono::steady_clock::time_point until);
    std::chrono::milliseconds editBudget() const {
        return std::chrono::milliseconds(std::max(0, _connectorConfiguration.editBudgetMs));
    }
    // Takes what the fetch thread did with the drawing step's requests: resets the commands that
    // reached the simulator, applies a received scene-parameters document.
    void takeFetchOutcome();
    // Resets on the stage the commands that the outcome reports as done, and logs how a
    // start/stop request went.
    void applyCommandOutcome(const FetchRequests::Outcome& outcome);
    // Hands the run-state and speed commands found on the world prim to the fetch thread; they
    // stay on the stage until their requests succeed.
    void forwardStageCommands();
    // `knownPopulations`: those the scene parameters name; frames' other populations are
    // ignored (said once each), and grow into nothing.
    void httpThreadFunc(HttpClientPtr client, FrameQueue::Ptr queue, FetchRequests::Ptr requests,
                        int frameTime, std::string password,
                        std::set<std::string> knownPopulations);
    // Logs the populations newly found unknown, a bounded number in all, and empties `unknown`.
    static void reportUnknownPopulations(std::set<std::string>& unknown,
                                         std::set<std::string>& reported);
    // Sends the drawing step's requests, in order, before a frame request, and reports how each
    // went; none of them holds up the frame request.
    void sendFetchWork(HttpClient& client, FrameQueue& queue, FetchRequests& requests,
                       std::set<std::string>& knownPopulations);
    // After the simulator refused the key (it restarted): a new key, then the scene parameters.
    void authenticateAgain(HttpClient& client, FetchRequests& requests,
                           const std::string& password);
    // Ends the fetch thread, if any, waits for it, and applies its last command outcome: a
    // command it delivered must not stay on the stage for the next session to send again.
    void endFetchThread();
    // Sleeps up to `duration`, cut short when the fetch thread is told to stop.
    void pauseFetchThread(std::chrono::milliseconds duration);
    // Leaves a drawn frame for the fetch thread to release (see _drawnFrame).
    void handOverDrawnFrame(FrameQueueItem::Ptr frame);
    // Releases the frame left by the drawing step, if any, on the calling thread.
    void releaseDrawnFrame();

    HttpClientPtr _httpClient;
    std::shared_ptr<OmniverseConnector> _connector;
    FrameQueue::Ptr _frameQueue;
    // Requests of the drawing step for the fetch thread, and their outcomes; made by start.
    FetchRequests::Ptr _fetchRequests;
    std::shared_ptr<OmniverseSceneUpdater> _sceneUpdater;
    Configuration _connectorConfiguration;
    std::map<std::string, std::set<std::string>> _allSessionElements;
    std::map<std::string, PopulationInfo> _populationInfos;
    std::thread _httpThread;
    std::atomic<bool> _requestFullFrame{true};
    std::atomic<bool> _httpThreadRun{false};
    int64_t _lastFrameId = -1;
    // A frame too large for one pass, and its next item: the next pass goes on with it before
    // it takes another from the queue.
    FrameQueueItem::Ptr _frameInProgress;
    size_t _nextItem = 0;
    int32_t _frameCounter = 0;
    std::atomic<bool> _connected{false};
    // Authenticated and the scene parameters received: start refuses a session without them.
    bool _prepared = false;
    // Whether the fetch thread has logged that authenticating again fails (once per outage).
    bool _reauthFailureLogged = false;

    // The last drawn frame, released by the fetch thread: that thread made its many small
    // blocks and frees them at a fraction of the cost, off the application thread. One at most.
    std::mutex _drawnFrameMutex;
    FrameQueueItem::Ptr _drawnFrame;

    // Wakes the fetch thread out of its pauses when the session stops.
    std::mutex _pauseMutex;
    std::condition_variable _pauseEvent;
};

}  // namespace QuorvelOmniverseConnector
