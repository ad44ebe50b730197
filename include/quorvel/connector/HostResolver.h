// HostResolver: the addresses of one host and port, looked up once and kept until forgotten.
// Any thread may call it, several at once; a failed or timed-out lookup throws std::runtime_error.
#pragma once

#include <quorvel/connector/RequestDeadline.h>

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QuorvelOmniverseConnector {

class HostResolver {
  public:
    using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
    // Blocks until the name service answers; throws on failure. Tests substitute their own.
    using Lookup = std::function<Endpoints(const std::string& host, const std::string& port)>;

    // The system's resolver (getaddrinfo), as a TCP query with default flags.
    static Endpoints systemLookup(const std::string& host, const std::string& port);

    HostResolver(const std::string& host, const std::string& port, Lookup lookup = systemLookup);
    // Waits for a lookup still running: its thread runs this library's code, so it must end
    // before the library can be unloaded.
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // The kept addresses, or those of a lookup started (or already running) now. The caller
    // waits within `deadline`; a lookup it gives up on goes on and serves later calls.
    Endpoints endpoints(const RequestDeadline& deadline);

    // Drops the kept addresses (none of them accepted a connection): the next call looks again.
    void forget();

    // Lookups started so far (address literals need none).
    std::size_t lookupCount() const;

  private:
    void runLookup();

    const std::string _host;
    const std::string _port;
    const Lookup _lookup;
    const bool _literal;  // an address literal is resolved in place: it cannot block

    mutable std::mutex _mutex;
    std::condition_variable _lookupDone;
    Endpoints _endpoints;  // empty: look up before the next connection
    bool _running = false;
    std::string _lastError;  // why the last lookup found nothing
    std::size_t _lookups = 0;
    // The latest lookup's thread; joined before the next one starts and in the destructor.
    std::thread _thread;
};

}  // namespace QuorvelOmniverseConnector
