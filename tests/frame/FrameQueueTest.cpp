/*
 * Unit tests for FrameQueue, a bounded frame buffer between a producer that pushes frames and a
 * consumer that takes them with non-blocking front() or blocking pop(). Most tests use
 * CountingQueue, which swaps the producer pause for a counter, so each push can be checked for
 * whether it was slowed down and drain() can list the frames left. Table-driven cases cover the
 * count and byte limits: slowing from half, dropping the oldest past the bound, and full frames
 * emptying the queue. Further tests cover constructor checks, frame lifetime after clear, and
 * threads pushing, taking and clearing at once.
 */
#include <quorvel/connector/FrameQueue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace QuorvelOmniverseConnector {
namespace {

// Builds a frame with no items, since the policy tests look only at the id and the full flag.
FrameQueueItem::Ptr frame(long id, bool isFull = false) {
    return FrameQueueItem::makePtr(id, isFull, std::vector<Item::Ptr>{}, std::vector<Item::Ptr>{});
}

// Empties the queue through front(), which returns null once nothing is queued, so the loop ends
// instead of waiting as pop() would; ids come back oldest first.
std::vector<long> drain(FrameQueue& queue) {
    std::vector<long> ids;
    while (FrameQueueItem::Ptr item = queue.front()) {
        ids.push_back(item->id);
    }
    return ids;
}

// Notes which pushes slowed the producer down, without sleeping.
class CountingQueue : public FrameQueue {
  public:
    using FrameQueue::FrameQueue;
    // Counts pushes that would have paused; tests compare its change across one push at a time.
    int throttles = 0;

  protected:
    // Skips the base pause, so tests run without delay and the producer thread in the race test is
    // never held back.
    void throttleProducer() override { ++throttles; }
};

struct Push {
    long id;
    bool isFull;
    bool throttled;  // expected
};

struct PolicyCase {
    const char* name;
    int capacity;
    std::vector<Push> pushes;
    std::vector<long> left;  // queued ids afterwards, oldest first
};

TEST(FrameQueue, SkippingPolicy) {
    // Traces for capacity 4: half is 2, so push 3 finds two queued and is slowed, and push 5 finds
    // four queued, is slowed and drops frame 1. With capacity 1, half is 0, so every push is
    // slowed, even a full frame that has just emptied the queue. Capacity 4 lets such a full frame
    // in without slowing it.
    const std::vector<PolicyCase> cases = {
        {"capacity 4 slows from two queued and drops the oldest at four",
         4,
         {{1, false, false},
          {2, false, false},
          {3, false, true},
          {4, false, true},
          {5, false, true}},
         {2, 3, 4, 5}},
        {"a full frame empties the queue without slowing down",
         4,
         {{1, false, false}, {2, false, false}, {3, false, true}, {4, true, false}},
         {4}},
        {"full frames one after another",
         4,
         {{1, true, false}, {2, true, false}, {3, false, false}},
         {2, 3}},
        {"capacity 1 always slows down and keeps the newest",
         1,
         {{1, false, true}, {2, false, true}, {3, false, true}},
         {3}},
        {"capacity 1 slows down a full frame too", 1, {{1, false, true}, {2, true, true}}, {2}},
        {"capacity 2", 2, {{1, false, false}, {2, false, true}, {3, false, true}}, {2, 3}},
        {"odd capacity rounds half down",
         3,
         {{1, false, false}, {2, false, true}, {3, false, true}, {4, false, true}},
         {2, 3, 4}},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountingQueue queue(c.capacity);
        for (const Push& push : c.pushes) {
            const int before = queue.throttles;
            queue.push(frame(push.id, push.isFull), push.isFull);
            // Each push must add exactly one throttle or none.
            EXPECT_EQ(queue.throttles - before, push.throttled ? 1 : 0) << "push " << push.id;
        }
        EXPECT_EQ(drain(queue), c.left);
    }
}

TEST(FrameQueue, DefaultCapacityDropsOnlyAtItsBound) {
    CountingQueue queue(150);
    for (long id = 1; id <= 160; ++id) {
        queue.push(frame(id), false);
    }
    // Pushes 1 to 75 find fewer than 75 queued, and pushes 76 to 160 each find at least 75, which
    // gives 85 pauses.
    EXPECT_EQ(queue.throttles, 160 - 75);
    const std::vector<long> left = drain(queue);
    ASSERT_EQ(left.size(), 150u);
    // Pushes 151 to 160 each drop the oldest frame, so ids 1 to 10 are gone.
    EXPECT_EQ(left.front(), 11);
    EXPECT_EQ(left.back(), 160);
}

// Same as frame(), but with an explicit byte size for the byte bound to count.
FrameQueueItem::Ptr sized(long id, size_t bytes, bool isFull = false) {
    return FrameQueueItem::makePtr(id, isFull, std::vector<Item::Ptr>{}, std::vector<Item::Ptr>{},
                                   bytes);
}

struct BytePush {
    long id;
    size_t bytes;
    bool isFull;
    bool throttled;  // expected
};

// Large frames reach the byte bound long before the count: past it the oldest go, as at
// capacity, and from half of it the producer is slowed down.
TEST(FrameQueue, ByteBound) {
    struct Case {
        const char* name;
        int64_t bound;
        std::vector<BytePush> pushes;
        std::vector<long> left;
        int64_t queuedBytes;
    };
    // In the third case, frame 3 would bring the total to 1500 bytes, past 1000. Frame 1 goes,
    // leaving 1100, which is still over, so frame 2 goes too, leaving 700. In the fourth case,
    // dropping frame 1 still leaves 5000 bytes, yet the frame is kept because nothing older is
    // left to drop.
    const std::vector<Case> cases = {
        {"under half the bound nothing happens",
         1000,
         {{1, 100, false, false}, {2, 100, false, false}, {3, 100, false, false}},
         {1, 2, 3},
         300},
        {"from half the bound each push is slowed down",
         1000,
         {{1, 400, false, false}, {2, 400, false, true}, {3, 100, false, true}},
         {1, 2, 3},
         900},
        {"past the bound the oldest frames go until the new one fits",
         1000,
         {{1, 400, false, false}, {2, 400, false, true}, {3, 700, false, true}},
         {3},
         700},
        {"a frame larger than the bound is still kept, alone",
         1000,
         {{1, 300, false, false}, {2, 5000, false, true}},
         {2},
         5000},
        {"a full frame empties the queue first",
         1000,
         {{1, 400, false, false}, {2, 400, false, true}, {3, 900, true, false}},
         {3},
         900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capacity 150 keeps the count limit far off, so only the byte bound acts on these few
        // pushes.
        CountingQueue queue(150, c.bound);
        for (const BytePush& push : c.pushes) {
            const int before = queue.throttles;
            queue.push(sized(push.id, push.bytes, push.isFull), push.isFull);
            EXPECT_EQ(queue.throttles - before, push.throttled ? 1 : 0) << "push " << push.id;
        }
        EXPECT_EQ(queue.queuedBytes(), c.queuedBytes);
        EXPECT_EQ(drain(queue), c.left);
        // Taking frames must also bring the byte total back to zero, not just empty the list.
        EXPECT_EQ(queue.queuedBytes(), 0);
    }
}

TEST(FrameQueue, ByteBoundBelowOneIsRejected) {
    // The error message must contain the rejected value in its decimal text.
    for (int64_t bound : {0ll, -5ll}) {
        try {
            FrameQueue queue(4, bound);
            ADD_FAILURE() << "byte bound " << bound << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(std::to_string(bound)), std::string::npos);
        }
    }
}

TEST(FrameQueue, CapacityBelowOneIsRejected) {
    for (int capacity : {0, -1, -150}) {
        try {
            FrameQueue queue(capacity);
            ADD_FAILURE() << "capacity " << capacity << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(std::to_string(capacity)), std::string::npos)
                << error.what();
        }
    }
    // makePtr applies the same capacity check as the constructor.
    EXPECT_THROW(FrameQueue::makePtr(0), std::invalid_argument);
}

TEST(FrameQueue, FrontAndClear) {
    FrameQueue queue(4);
    // On an empty queue front() returns null at once, and clear() leaves it usable.
    EXPECT_EQ(queue.front(), nullptr);
    queue.clear();
    EXPECT_EQ(queue.front(), nullptr);

    queue.push(frame(1), false);
    queue.push(frame(2), false);
    FrameQueueItem::Ptr first = queue.front();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 1);
    queue.clear();
    EXPECT_EQ(queue.front(), nullptr);

    // After clear() the queue still accepts and returns frames.
    queue.push(frame(3), false);
    EXPECT_EQ(drain(queue), std::vector<long>{3});
}

TEST(FrameQueue, TakenFrameOutlivesClearAndQueue) {
    auto queue = FrameQueue::makePtr(4);
    std::string path = "/P/a";
    std::string empty;
    std::string attribute = "position";
    std::string value = "MTX:1";
    std::vector<Item::Ptr> attrItems{Item::makePtr(path, empty, empty, attribute, value)};
    std::vector<Item::Ptr> variantItems;
    // The caller's item vector is cleared after this push, yet the frame still has one item below,
    // so the frame keeps its own copy.
    queue->push(FrameQueueItem::makePtr(5L, true, attrItems, variantItems), true);
    attrItems.clear();
    queue->push(frame(6), false);

    FrameQueueItem::Ptr taken = queue->front();
    queue->clear();
    queue.reset();

    ASSERT_NE(taken, nullptr);
    // A use count of one shows that neither clear() nor destroying the queue left another owner or
    // released the frame from the caller.
    EXPECT_EQ(taken.use_count(), 1);
    EXPECT_EQ(taken->id, 5);
    EXPECT_TRUE(taken->isFull);
    ASSERT_EQ(taken->attrItems.size(), 1u);
    EXPECT_EQ(taken->attrItems[0]->primPath, "/P/a");
    EXPECT_EQ(taken->attrItems[0]->value, "MTX:1");
}

TEST(FrameQueue, PopTakesAQueuedFrameAtOnce) {
    FrameQueue queue(4);
    queue.push(frame(1), false);
    queue.push(frame(2), false);
    // pop() returns at once when a frame is queued, and it removes only the oldest.
    EXPECT_EQ(queue.pop()->id, 1);
    EXPECT_EQ(queue.front()->id, 2);
}

TEST(FrameQueue, PushWakesABlockedPop) {
    FrameQueue queue(4);
    std::future<FrameQueueItem::Ptr> taken =
        std::async(std::launch::async, [&queue] { return queue.pop(); });
    // Give the consumer time to block; the outcome does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This push must wake the waiting pop(), which then returns this frame and leaves the queue
    // empty.
    queue.push(frame(9), false);
    FrameQueueItem::Ptr item = taken.get();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id, 9);
    EXPECT_EQ(queue.front(), nullptr);
}

// Once armed, takes a frame on another thread while the producer is being slowed down. The
// slow-down must not hold the lock: a drawing step stuck behind each paused push could take no
// more frames than the producer pushes, and a queue past half would never drain.
class ConsumerDuringThrottleQueue : public FrameQueue {
  public:
    using FrameQueue::FrameQueue;
    bool armed = false;
    bool tookInTime = false;
    std::future<FrameQueueItem::Ptr> consumer;  // outlives the push, so a held lock cannot hang

  protected:
    void throttleProducer() override {
        if (armed) {
            // This front() runs while push() is still inside the throttle hook, and it can finish
            // only if push() does not hold the lock at that point.
            consumer = std::async(std::launch::async, [this] { return front(); });
            // Bounded, so a lock held here fails the test instead of hanging it.
            tookInTime = consumer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        }
        FrameQueue::throttleProducer();  // the real 50 ms pause
    }
};

TEST(FrameQueue, ConsumerTakesFramesDuringASlowedPush) {
    ConsumerDuringThrottleQueue queue(1);
    // Capacity 1 slows every push, but while unarmed this first push only takes the real pause.
    queue.push(frame(1), false);
    queue.armed = true;
    queue.push(frame(2), false);  // at capacity: slowed down, then the oldest would go
    ASSERT_TRUE(queue.tookInTime);
    FrameQueueItem::Ptr taken = queue.consumer.get();
    ASSERT_NE(taken, nullptr);
    // The drop is decided after the pause, so the room the consumer made lets frame 2 in without
    // dropping anything.
    EXPECT_EQ(taken->id, 1);
    // The frame taken meanwhile made room: frame 1 was drawn, not dropped.
    EXPECT_EQ(drain(queue), std::vector<long>{2});
}

TEST(FrameQueue, ProducerAndConsumerThreadsKeepOrder) {
    constexpr long kFrames = 300;
    FrameQueue queue(1000);  // never reaches half: nothing dropped, no pauses
    std::thread producer([&queue] {
        for (long id = 1; id <= kFrames; ++id) {
            queue.push(frame(id), false);
        }
    });
    std::vector<long> seen;
    // The consumer polls with front() and falls back to blocking pop() when the queue is empty, so
    // both paths race concurrent pushes; the ids must still arrive as 1 to 300.
    while (seen.size() < static_cast<size_t>(kFrames)) {
        if (FrameQueueItem::Ptr item = queue.front()) {
            seen.push_back(item->id);
        } else {
            seen.push_back(queue.pop()->id);
        }
    }
    producer.join();
    for (long i = 0; i < kFrames; ++i) {
        ASSERT_EQ(seen[static_cast<size_t>(i)], i + 1);
    }
    // All 300 frames are taken and the producer has joined, so nothing remains.
    EXPECT_EQ(queue.front(), nullptr);
}

TEST(FrameQueue, ClearRacesWithPushesSafely) {
    CountingQueue queue(8);
    std::thread producer([&queue] {
        for (long id = 1; id <= 40; ++id) {
            // Every tenth frame is full and empties the queue. Capacity 8 brings drops and
            // throttle counts into play, without a real pause.
            queue.push(frame(id), id % 10 == 0);
        }
    });
    long last = 0;
    for (int i = 0; i < 200; ++i) {
        if (i % 7 == 0) {
            queue.clear();
        } else if (FrameQueueItem::Ptr item = queue.front()) {
            // Whatever clear() and drops remove, the frames seen must arrive in strictly
            // increasing id order.
            EXPECT_GT(item->id, last);
            last = item->id;
        }
    }
    producer.join();
    for (long id : drain(queue)) {
        // Frames left after the producer ends must all be newer than the last one taken.
        EXPECT_GT(id, last);
        last = id;
    }
}

}  // namespace
}  // namespace QuorvelOmniverseConnector
