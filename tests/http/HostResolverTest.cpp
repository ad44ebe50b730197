/*
 * Tests HostResolver with a lookup function the test controls: HeldLookup blocks each lookup until
 * it is released, and the tests call endpoints with a RequestDeadline and read lookupCount. They
 * check that a caller's deadline or run flag ends only that caller's wait, not the lookup. They
 * also check that one successful lookup serves every caller until forget, that a failed lookup is
 * not kept, and that destroying the resolver waits for a running lookup. The last test uses the
 * system lookup on address literals and names.
 */
#include <quorvel/connector/HostResolver.h>

#include "TestUtilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using QuorvelOmniverseConnector::HostResolver;
using QuorvelOmniverseConnector::RequestDeadline;
using namespace std::chrono_literals;

HostResolver::Endpoints loopback() {
    return {{boost::asio::ip::make_address("127.0.0.1"), 4566}};
}

// A name service under the test's control: each lookup blocks until released, and counts and
// remembers whether it is still running.
class HeldLookup {
  public:
    // The lambda captures this, so the HeldLookup must outlive every resolver using it. Because
    // started is counted before the wait and finished after it, their difference is the number of
    // lookups still blocked.
    HostResolver::Lookup function() {
        return [this](const std::string&, const std::string&) {
            ++_started;
            std::unique_lock<std::mutex> lock(_mutex);
            _released.wait(lock, [this] { return _open; });
            ++_finished;
            if (_fail) {
                throw std::runtime_error("name service down");
            }
            return loopback();
        };
    }
    // fail is set under the same mutex as open, so a woken lookup sees both together. Calling
    // release(true) before any lookup makes every later lookup throw at once.
    void release(bool fail = false) {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _fail = fail;
        _released.notify_all();
    }
    // The sleep runs on its own thread so the caller can enter endpoints before the release
    // arrives.
    void releaseLater(std::chrono::milliseconds delay) {
        _releaser = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            release();
        });
    }
    // Joining keeps the releaser thread from touching members after they are destroyed.
    ~HeldLookup() {
        if (_releaser.joinable()) {
            _releaser.join();
        }
    }
    int started() const { return _started; }
    int finished() const { return _finished; }

  private:
    std::mutex _mutex;
    std::condition_variable _released;
    bool _open = false;
    bool _fail = false;
    std::atomic<int> _started{0};
    std::atomic<int> _finished{0};
    std::thread _releaser;
};

// Only the inactivity bound varies; the fixed 600 s argument stays far above any test's length.
RequestDeadline within(std::chrono::milliseconds inactivity,
                       const std::atomic<bool>* keepGoing = nullptr) {
    return RequestDeadline(inactivity, 600s, keepGoing);
}

// An empty result means endpoints returned. Exceptions other than runtime_error propagate.
std::string failureOf(HostResolver& resolver, const RequestDeadline& deadline) {
    try {
        resolver.endpoints(deadline);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The lookup's thread runs this library's code; the library may be unloaded once the owner is
// gone. So the owner's destruction waits for it, and no thread is left behind.
TEST(HostResolver, DestroyedDuringALookupLeavesNoThreadBehind) {
    const size_t threadsBefore = qvtest::threadCountBaseline();
    HeldLookup lookup;
    std::thread releaser;
    {
        HostResolver resolver("simulator.test", "4566", lookup.function());
        EXPECT_EQ(failureOf(resolver, within(50ms)), "resolve: no progress for 50 ms");
        EXPECT_EQ(lookup.started(), 1);
        EXPECT_EQ(lookup.finished(), 0) << "the caller gave up; the lookup goes on";
        // The release comes 200 ms after the scope ends, so the resolver's destructor must block
        // that long for finished to read 1 below.
        releaser = std::thread([&lookup] {
            std::this_thread::sleep_for(200ms);
            lookup.release();
        });
    }
    EXPECT_EQ(lookup.finished(), 1) << "the destructor returned before the lookup ended";
    releaser.join();
    EXPECT_EQ(qvtest::threadCountSettled(threadsBefore), threadsBefore);
}

TEST(HostResolver, OneLookupServesEveryCallerUntilForgotten) {
    HeldLookup lookup;
    HostResolver resolver("simulator.test", "4566", lookup.function());
    // Two callers while the lookup hangs, one giving up early: still one lookup.
    EXPECT_EQ(failureOf(resolver, within(50ms)), "resolve: no progress for 50 ms");
    // The 100 ms delay lets both this thread and the other one join the lookup that is already
    // running before it is released.
    lookup.releaseLater(100ms);
    std::thread other([&resolver] { EXPECT_EQ(resolver.endpoints(within(30s)), loopback()); });
    EXPECT_EQ(resolver.endpoints(within(30s)), loopback());
    other.join();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(resolver.endpoints(within(30s)), loopback());
    }
    // The early failure, the two concurrent callers and the ten later calls all shared a single
    // lookup.
    EXPECT_EQ(resolver.lookupCount(), 1u);
    EXPECT_EQ(lookup.started(), 1);

    // After forget, the next call starts a second lookup.
    resolver.forget();
    EXPECT_EQ(resolver.endpoints(within(30s)), loopback());
    EXPECT_EQ(resolver.lookupCount(), 2u);
}

// A failed lookup keeps nothing: the host may appear later.
TEST(HostResolver, FailedLookupIsTriedAgainByTheNextCaller) {
    HeldLookup lookup;
    // The lookup is released with failure before the resolver exists, so each lookup throws
    // immediately.
    lookup.release(true);
    HostResolver resolver("simulator.test", "4566", lookup.function());
    EXPECT_EQ(failureOf(resolver, within(30s)), "resolve: name service down");
    EXPECT_EQ(failureOf(resolver, within(30s)), "resolve: name service down");
    // Each failing call started its own lookup, so nothing from the first failure was kept.
    EXPECT_EQ(resolver.lookupCount(), 2u);
}

TEST(HostResolver, RunFlagEndsTheWait) {
    HeldLookup lookup;
    HostResolver resolver("simulator.test", "4566", lookup.function());
    std::atomic<bool> keepGoing(true);
    std::thread clearer([&keepGoing] {
        std::this_thread::sleep_for(200ms);
        keepGoing = false;
    });
    // With a 600 s inactivity bound, only clearing the flag after about 200 ms can end this wait.
    EXPECT_EQ(failureOf(resolver, within(600s, &keepGoing)), "resolve: cancelled");
    clearer.join();
    // The resolver is destroyed first, and its destructor waits for the lookup, so the lookup must
    // be released here.
    lookup.release();
}

TEST(HostResolver, SystemLookupOfAddressLiteralsAndNames) {
    struct Case {
        const char* name;
        std::string host;
        std::string port;
        bool found;
        size_t lookups;
    };
    const Case cases[] = {
        {"IPv4 literal", "127.0.0.1", "4566", true, 0},
        {"IPv6 literal", "::1", "4566", true, 0},
        {"literal with a service name", "127.0.0.1", "https", true, 0},
        {"literal with an unknown service", "127.0.0.1", "no-such-service", false, 0},
        {"localhost", "localhost", "4566", true, 1},
        {"name that does not resolve", "no-such-host.invalid", "4566", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No lookup function is given, so the resolver uses the system lookup.
        HostResolver resolver(c.host, c.port);
        if (c.found) {
            const HostResolver::Endpoints endpoints = resolver.endpoints(within(30s));
            ASSERT_FALSE(endpoints.empty());
            EXPECT_TRUE(endpoints.front().address().is_loopback());
        } else {
            // rfind with position 0 equals 0 only when the message starts with the prefix.
            EXPECT_EQ(failureOf(resolver, within(30s)).rfind("resolve: ", 0), 0u);
        }
        // The literal cases expect 0 lookups, even when the service name fails to resolve.
        EXPECT_EQ(resolver.lookupCount(), c.lookups);
    }
}

}  // namespace
