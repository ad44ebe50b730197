// FrameQueue: bounded FIFO of parsed frames from the fetch thread to the application thread.
// push from the fetch thread; front/pop/clear from any thread; a bad capacity throws.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <quorvel/connector/FrameQueueItem.h>

namespace QuorvelOmniverseConnector {

class FrameQueue {
  public:
    using Ptr = std::shared_ptr<FrameQueue>;

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<FrameQueue>(std::forward<Args>(args)...);
    }

    // capacity must be at least 1, and so must byteBound, the bound on the memory the queued
    // frames hold (std::invalid_argument naming the value otherwise).
    explicit FrameQueue(int capacity, int64_t byteBound = std::numeric_limits<int64_t>::max());
    virtual ~FrameQueue() = default;
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Appends a frame. A full frame first drops everything queued; from half capacity (or half
    // the byte bound) on the producer is slowed down once per push; at capacity, and while the
    // frames would hold more than the byte bound, the oldest frame is dropped. The new frame is
    // always kept.
    void push(FrameQueueItem::Ptr item, bool isFullFrame);
    // Removes and returns the oldest frame, or an empty pointer when none is queued.
    FrameQueueItem::Ptr front();
    // Removes and returns the oldest frame, waiting for a push while the queue is empty. The wait
    // has no time-out: the drawing step never blocks and uses front instead.
    FrameQueueItem::Ptr pop();
    // Drops every queued frame.
    void clear();
    // The memory the queued frames hold, as their own byte counts say.
    int64_t queuedBytes();

  protected:
    // The half-capacity slow-down: sleeps 50 ms. Runs inside push without the lock, so the
    // consumer takes frames meanwhile.
    virtual void throttleProducer();

  private:
    std::mutex _mutex;  // guards _queue
    std::condition_variable _pushEvent;
    std::deque<FrameQueueItem::Ptr> _queue;  // oldest at the front
    int64_t _queuedBytes = 0;                // the frames' byte counts, summed; under _mutex
    const int _capacity;
    const int64_t _byteBound;
};

}  // namespace QuorvelOmniverseConnector
