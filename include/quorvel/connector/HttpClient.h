// HttpClient: one blocking HTTPS GET per call to the simulator, plus the Connect exchange.
// getData may run on several threads at once; failures are logged and reported as false.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace QuorvelOmniverseConnector {

class HttpClient {
  public:
    using Ptr = std::shared_ptr<HttpClient>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    // `timeout` bounds one whole request: resolve, connect, handshake, write and read together.
    HttpClient(const std::string& address, const std::string& port,
               std::chrono::milliseconds timeout = kDefaultTimeout);

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<HttpClient>(std::forward<Args>(args)...);
    }

    // Requests `target` on a fresh TLS connection. On a 200 response appends the body to `out`
    // and returns true; otherwise logs why, leaves `out` as it was and returns false. Never throws.
    bool getData(const std::string& target, std::string& out);
    // As above; `status` is the response's HTTP status, or 0 when no response arrived.
    bool getData(const std::string& target, std::string& out, int& status);

    // Sends the password and keeps the key from a "V2/<key>" answer. Not while another thread
    // uses the client: the key is written here unguarded.
    bool setAuthKey(const std::string& password);

    std::string getAuthKey() const { return _authKey; }

  private:
    const std::string _address;
    const std::string _port;
    const std::chrono::milliseconds _timeout;
    std::string _authKey;
};

using HttpClientPtr = HttpClient::Ptr;

}  // namespace QuorvelOmniverseConnector
