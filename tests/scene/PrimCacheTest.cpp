// The pool on plain types: numbered "prims" from a counting allocator show order and growth.
#include <quorvel/connector/PrimCache.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace QuorvelOmniverseConnector;

namespace {

using Pool = PrimCache<int, std::string>;

// Hands out 0, 1, 2, ... and remembers what each call was given.
struct CountingAllocator {
    int made = 0;
    std::vector<std::string> lastRefs;
    bool lastInstanceable = false;

    Pool::PrimAllocator function() {
        return [this](std::vector<std::string>& refs, bool instanceable) {
            lastRefs = refs;
            lastInstanceable = instanceable;
            return made++;
        };
    }
};

}  // namespace

TEST(PrimCache, FillMakesTheConfiguredPrimsAndPopIsLastInFirstOut) {
    CountingAllocator allocator;
    Pool::Ptr pool = Pool::makePtr(3, allocator.function(), {"a", "b"}, true);
    EXPECT_EQ(allocator.made, 0);  // nothing is made before fill
    pool->fill();
    EXPECT_EQ(allocator.made, 3);
    EXPECT_EQ(allocator.lastRefs, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(allocator.lastInstanceable);

    EXPECT_EQ(pool->pop(), 2);
    pool->push(42);
    EXPECT_EQ(pool->pop(), 42);
    EXPECT_EQ(pool->pop(), 1);
    EXPECT_EQ(pool->pop(), 0);
    EXPECT_EQ(pool->getCapacity(), 3);
}

TEST(PrimCache, EmptyPoolGrowsByTheStepRule) {
    struct Case {
        int capacity;
        int grownCapacity;
    };
    const std::vector<Case> cases = {{0, 11},    {11, 13},     {20, 31},    {100, 111},
                                     {110, 112}, {200, 301},   {5, 7},      {90, 101},
                                     {101, 103}, {1000, 1101}, {1010, 1012}};
    for (const Case& c : cases) {
        CountingAllocator allocator;
        Pool pool(c.capacity, allocator.function(), {"r"}, false);
        const int handedOut = pool.pop();  // nothing was filled: the pool must grow
        EXPECT_EQ(pool.getCapacity(), c.grownCapacity) << "from " << c.capacity;
        EXPECT_EQ(allocator.made, c.grownCapacity - c.capacity) << "from " << c.capacity;
        // The prim handed out is the last one made; the extra ones wait in the pool.
        EXPECT_EQ(handedOut, allocator.made - 1) << "from " << c.capacity;
        EXPECT_EQ(pool.available(), static_cast<size_t>(allocator.made - 1))
            << "from " << c.capacity;
    }
}

TEST(PrimCache, ExhaustedPoolOfFiveHandsOutASixthAndEndsAtSeven) {
    CountingAllocator allocator;
    Pool pool(5, allocator.function(), {"r"}, false);
    pool.fill();
    for (int i = 0; i < 5; ++i) {
        pool.pop();
    }
    EXPECT_EQ(pool.pop(), 6);  // prim 5 went into the pool, prim 6 straight out
    EXPECT_EQ(pool.getCapacity(), 7);
    EXPECT_EQ(pool.pop(), 5);
}

TEST(PrimCache, Flags) {
    CountingAllocator allocator;
    struct Case {
        int capacity;
        std::vector<std::string> refs;
        bool instanceable;
        bool enabled;
    };
    const std::vector<Case> cases = {{0, {}, false, false},
                                     {-3, {"a"}, true, false},
                                     {5, {"a"}, false, true},
                                     {1, {}, true, true}};
    for (const Case& c : cases) {
        Pool pool(c.capacity, allocator.function(), c.refs, c.instanceable);
        EXPECT_EQ(pool.isCacheEnabled(), c.enabled) << c.capacity;
        EXPECT_EQ(pool.hasRefs(), !c.refs.empty()) << c.capacity;
        EXPECT_EQ(pool.getRefs(), c.refs) << c.capacity;
        EXPECT_EQ(pool.isInstanceable(), c.instanceable) << c.capacity;
    }
    Pool negative(-3, allocator.function(), {"a"}, false);
    negative.fill();
    EXPECT_EQ(negative.available(), 0u);
}

TEST(PrimCache, ConcurrentPopAndPushKeepEveryPrim) {
    CountingAllocator allocator;
    Pool pool(200, allocator.function(), {"r"}, false);
    pool.fill();
    auto cycle = [&pool] {
        for (int i = 0; i < 2000; ++i) {
            pool.push(pool.pop());
        }
    };
    std::thread other(cycle);
    cycle();
    other.join();
    // Each thread holds at most one prim at a time, so the 200 never run out.
    EXPECT_EQ(pool.getCapacity(), 200);
    EXPECT_EQ(pool.available(), 200u);
}

TEST(PrimCache, ALostPrimIsReplacedWithoutCountingItTwice) {
    CountingAllocator allocator;
    Pool pool(2, allocator.function(), {"r"}, false);
    pool.fill();
    EXPECT_EQ(pool.pop(), 1);
    EXPECT_EQ(pool.replaceLost(), 2);  // in place of 1, say, deleted from the stage
    EXPECT_EQ(pool.getCapacity(), 2);
    EXPECT_EQ(pool.available(), 1u);  // not pushed: handed to the caller
    EXPECT_EQ(pool.pop(), 0);
}

TEST(PrimCache, OwedPrimsAreMadeBeforeThePoolGrowsAndOneStepAtATime) {
    CountingAllocator allocator;
    std::vector<int> steps;
    const int owed = 2 * Pool::kMaxBatch + 5;
    Pool pool(owed + 2, allocator.function(), {"r"}, false);
    pool.setBatchAllocator([&](int count, std::vector<std::string>& refs, bool instanceable) {
        steps.push_back(count);
        std::vector<int> made;
        for (int i = 0; i < count; ++i) {
            made.push_back(allocator.function()(refs, instanceable));
        }
        return made;
    });
    pool.push(allocator.function()(allocator.lastRefs, false));
    pool.push(allocator.function()(allocator.lastRefs, false));
    pool.owe(owed);
    EXPECT_EQ(pool.makeOwed(3), 3);
    for (int i = 0; i < 5; ++i) {
        pool.pop();
    }
    pool.pop();  // empty: the owed ones come, a step at most
    EXPECT_EQ(pool.owed(), owed - 3 - Pool::kMaxBatch);
    EXPECT_EQ(pool.makeOwed(1 << 20), owed - 3 - Pool::kMaxBatch);
    EXPECT_EQ(pool.owed(), 0);
    EXPECT_EQ(pool.getCapacity(), owed + 2) << "owed prims are counted once";
    EXPECT_EQ(pool.makeOwed(10), 0);
    EXPECT_EQ(steps, (std::vector<int>{3, Pool::kMaxBatch, owed - 3 - Pool::kMaxBatch}));
    // Past its configured size the pool grows, by at most a step.
    while (pool.available() > 0) {
        pool.pop();
    }
    pool.pop();
    EXPECT_EQ(steps.back(), Pool::kMaxBatch);
    EXPECT_EQ(pool.getCapacity(), owed + 2 + Pool::kMaxBatch);
}
