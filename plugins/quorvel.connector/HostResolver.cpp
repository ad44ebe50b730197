// Asio's executor fences trip GCC's -Wtsan in sanitizer builds. The io_context here only backs the
// resolver, used on the calling thread alone.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <quorvel/connector/HostResolver.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <stdexcept>
#include <utility>

namespace QuorvelOmniverseConnector {

namespace {

bool isAddressLiteral(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

HostResolver::Endpoints HostResolver::systemLookup(const std::string& host,
                                                   const std::string& port) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, port, ec);
    if (ec) {
        throw std::runtime_error(ec.message());
    }
    Endpoints endpoints;
    for (const auto& entry : results) {
        endpoints.push_back(entry.endpoint());
    }
    return endpoints;
}

HostResolver::HostResolver(const std::string& host, const std::string& port, Lookup lookup)
    : _host(host), _port(port), _lookup(std::move(lookup)), _literal(isAddressLiteral(host)) {}

// getaddrinfo cannot be interrupted, so a lookup still running is waited for here. The wait is
// bounded by the system resolver's own time-outs (resolv.conf "timeout" and "attempts", 5 s and
// 2 tries per server by default). A detached thread would return sooner but could go on running
// this library's code after it is unloaded; getaddrinfo_a would leave glibc's own thread behind.
HostResolver::~HostResolver() {
    if (_thread.joinable()) {
        _thread.join();
    }
}

HostResolver::Endpoints HostResolver::endpoints(const RequestDeadline& deadline) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_endpoints.empty()) {
        return _endpoints;
    }
    if (_literal) {
        // An address literal (with a port number or a service name from /etc/services) needs no
        // name service.
        try {
            _endpoints = systemLookup(_host, _port);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("resolve: ") + e.what());
        }
        return _endpoints;
    }
    if (!_running) {
        // The previous lookup has finished (it cleared _running last): joining returns at once.
        if (_thread.joinable()) {
            _thread.join();
        }
        // The new thread needs the lock to report, so it cannot finish before _running is set;
        // a thread that cannot be made throws here and leaves the state as it was.
        _thread = std::thread(&HostResolver::runLookup, this);
        _running = true;
        _lastError.clear();
        ++_lookups;
    }
    const RequestDeadline::Clock::time_point started = RequestDeadline::Clock::now();
    while (_running) {
        _lookupDone.wait_for(lock, deadline.nextSlice(started, "resolve"));
    }
    if (_endpoints.empty()) {
        throw std::runtime_error("resolve: " + _lastError);
    }
    return _endpoints;
}

void HostResolver::runLookup() {
    Endpoints found;
    std::string error;
    try {
        found = _lookup(_host, _port);
        if (found.empty()) {
            error = "no address";
        }
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _endpoints = std::move(found);
    _lastError = std::move(error);
    _running = false;
    _lookupDone.notify_all();
}

void HostResolver::forget() {
    std::lock_guard<std::mutex> lock(_mutex);
    _endpoints.clear();
}

std::size_t HostResolver::lookupCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lookups;
}

}  // namespace QuorvelOmniverseConnector
