#include <quorvel/connector/FrameQueue.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace QuorvelOmniverseConnector {

FrameQueue::FrameQueue(int capacity, int64_t byteBound)
    : _capacity(capacity), _byteBound(byteBound) {
    // A bound below 1 cannot hold the frame being pushed; refuse it rather than guess.
    if (capacity < 1) {
        throw std::invalid_argument("FrameQueue capacity must be at least 1, got " +
                                    std::to_string(capacity));
    }
    if (byteBound < 1) {
        throw std::invalid_argument("FrameQueue byte bound must be at least 1, got " +
                                    std::to_string(byteBound));
    }
}

void FrameQueue::push(FrameQueueItem::Ptr item, bool isFullFrame) {
    // Dropped frames are released after the lock: a frame can hold many thousands of items, and
    // the drawing side should not wait for them to be freed.
    std::deque<FrameQueueItem::Ptr> dropped;
    std::unique_lock<std::mutex> lock(_mutex);
    // A full frame describes the whole scene: nothing queued before it needs drawing.
    if (isFullFrame) {
        dropped.swap(_queue);
        _queuedBytes = 0;
    }
    const int64_t bytes = item ? static_cast<int64_t>(item->bytes) : 0;
    // The consumer falls behind: slow the producer down, once per push. The lock is let go
    // meanwhile: the consumer must be able to drain the backlog, and the application thread
    // must not wait on the fetch thread's pause.
    if (_queue.size() >= static_cast<size_t>(_capacity / 2) ||
        (!_queue.empty() && _queuedBytes + bytes > _byteBound / 2)) {
        lock.unlock();
        throttleProducer();
        lock.lock();
    }
    // Large frames reach the byte bound long before the count: past it the oldest frames go as
    // at capacity, so the next drawn frame shows the gap and a full frame is asked for.
    while (!_queue.empty() &&
           (_queue.size() >= static_cast<size_t>(_capacity) || _queuedBytes + bytes > _byteBound)) {
        _queuedBytes -= _queue.front() ? static_cast<int64_t>(_queue.front()->bytes) : 0;
        dropped.push_back(std::move(_queue.front()));
        _queue.pop_front();
    }
    _queuedBytes += bytes;
    _queue.push_back(std::move(item));
    _pushEvent.notify_one();
}

FrameQueueItem::Ptr FrameQueue::front() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_queue.empty()) {
        return nullptr;
    }
    FrameQueueItem::Ptr item = std::move(_queue.front());
    _queue.pop_front();
    _queuedBytes -= item ? static_cast<int64_t>(item->bytes) : 0;
    return item;
}

FrameQueueItem::Ptr FrameQueue::pop() {
    std::unique_lock<std::mutex> lock(_mutex);
    _pushEvent.wait(lock, [this] { return !_queue.empty(); });
    FrameQueueItem::Ptr item = std::move(_queue.front());
    _queue.pop_front();
    _queuedBytes -= item ? static_cast<int64_t>(item->bytes) : 0;
    return item;
}

void FrameQueue::clear() {
    std::deque<FrameQueueItem::Ptr> dropped;  // released after the lock, as in push
    std::lock_guard<std::mutex> lock(_mutex);
    dropped.swap(_queue);
    _queuedBytes = 0;
}

int64_t FrameQueue::queuedBytes() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queuedBytes;
}

void FrameQueue::throttleProducer() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace QuorvelOmniverseConnector
