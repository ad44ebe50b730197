// HttpClient: one blocking HTTPS GET per call to the simulator, plus the Connect exchange.
// getData may run on several threads at once; failures are logged and reported as false.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace QuorvelOmniverseConnector {

class HostResolver;

class HttpClient {
  public:
    using Ptr = std::shared_ptr<HttpClient>;
    using Clock = std::chrono::steady_clock;

    // How a request went, beyond success.
    struct Report {
        int status = 0;        // the response's HTTP status; 0 when no response arrived
        bool wentOut = false;  // writing the request had begun: it may have reached the server
    };

    static constexpr std::chrono::milliseconds kDefaultInactivity{5000};
    // Room for the largest body (8 MiB) at about 70 KB/s.
    static constexpr std::chrono::milliseconds kDefaultRequestCap{120000};

    // `inactivity` bounds each wait of a request (lookup, connect, handshake, every write and
    // read): a server that lets that long pass without progress fails the request. `requestCap`
    // bounds a whole request, so a slow but steady transfer completes and a trickle still ends.
    HttpClient(const std::string& address, const std::string& port,
               std::chrono::milliseconds inactivity = kDefaultInactivity,
               std::chrono::milliseconds requestCap = kDefaultRequestCap);
    // Waits for a host-name lookup still running (see HostResolver).
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<HttpClient>(std::forward<Args>(args)...);
    }

    // Requests `target` on a fresh TLS connection. On a 200 response appends the body to `out`
    // and returns true; otherwise logs why, leaves `out` as it was and returns false. Never throws.
    // An empty `out` lends its memory to the read: a caller that clears and passes the same
    // string for every request reads into memory it already has.
    // With `keepGoing` (it must outlive the call), the request is not begun while the flag is
    // false and is given up within about 100 ms of it turning false: a thread stopped through
    // its run flag then never waits out a slow or stalled server.
    bool getData(const std::string& target, std::string& out,
                 const std::atomic<bool>* keepGoing = nullptr);
    // As above; `status` is the response's HTTP status, or 0 when no response arrived.
    bool getData(const std::string& target, std::string& out, int& status,
                 const std::atomic<bool>* keepGoing = nullptr);
    // As above, reporting in `report`; with `notAfter`, the request also fails once that time
    // has come (a step of a task bounded as a whole).
    bool getData(const std::string& target, std::string& out, Report& report,
                 const std::atomic<bool>* keepGoing = nullptr,
                 std::optional<Clock::time_point> notAfter = std::nullopt);

    // Sends the password and keeps the key from a "V2/<key>" answer. Not while another thread
    // uses the client: the key is written here unguarded.
    // `keepGoing` and `notAfter` as for getData.
    bool setAuthKey(const std::string& password, const std::atomic<bool>* keepGoing = nullptr,
                    std::optional<Clock::time_point> notAfter = std::nullopt);

    std::string getAuthKey() const { return _authKey; }

    // Host-name lookups made so far: one per host, and one more after each failed connection.
    std::size_t hostLookupCount() const;

  private:
    const std::string _address;
    const std::string _port;
    const std::chrono::milliseconds _inactivity;
    const std::chrono::milliseconds _requestCap;
    const std::unique_ptr<HostResolver> _resolver;
    // TLS settings shared by every request and thread (no sessions: each request makes a full
    // handshake); null when it could not be made, and each request then makes its own.
    std::unique_ptr<boost::asio::ssl::context> _tls;
    std::string _authKey;
};

using HttpClientPtr = HttpClient::Ptr;

}  // namespace QuorvelOmniverseConnector
