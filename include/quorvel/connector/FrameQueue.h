// FrameQueue: bounded FIFO of parsed frames from the fetch thread to the application thread.
// push from the fetch thread; front/pop/clear from any thread; a bad capacity throws.
#pragma once

#include <condition_variable>
#include <deque>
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

    // capacity must be at least 1 (std::invalid_argument naming the value otherwise).
    explicit FrameQueue(int capacity);
    virtual ~FrameQueue() = default;
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Appends a frame. A full frame first drops everything queued; from half capacity on the
    // producer is slowed down once per push; at capacity the oldest frame is dropped.
    void push(FrameQueueItem::Ptr item, bool isFullFrame);
    // Removes and returns the oldest frame, or an empty pointer when none is queued.
    FrameQueueItem::Ptr front();
    // Removes and returns the oldest frame, waiting for a push while the queue is empty. The wait
    // has no time-out: the drawing step never blocks and uses front instead.
    FrameQueueItem::Ptr pop();
    // Drops every queued frame.
    void clear();

  protected:
    // The half-capacity slow-down: sleeps 50 ms. Runs inside push with the lock held, so the
    // consumer cannot take frames meanwhile.
    virtual void throttleProducer();

  private:
    std::mutex _mutex;  // guards _queue
    std::condition_variable _pushEvent;
    std::deque<FrameQueueItem::Ptr> _queue;  // oldest at the front
    const int _capacity;
};

}  // namespace QuorvelOmniverseConnector
