// Asio's handler fences trip GCC's -Wtsan in sanitizer builds. Each request runs its own
// io_context on the calling thread, where the scheduler's mutex already orders everything.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <quorvel/connector/HttpClient.h>

#include <quorvel/connector/Logging.h>
#include <quorvel/connector/RequestTargets.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace QuorvelOmniverseConnector {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHeaderLimit = 8192;
constexpr std::uint64_t kBodyLimit = 8ull * 1024 * 1024;
const char* const kUserAgent = "Boost.Beast/347";
constexpr unsigned kHttp10 = 10;

[[noreturn]] void fail(const beast::error_code& ec, const char* what) {
    throw beast::system_error(ec, what);
}

// Runs one asynchronous operation to its end on the caller's private io_context and rethrows
// its error. The stream's expiry time bounds the operation; the io_context has nothing else to do.
template <typename Start>
void runStep(net::io_context& ioc, const char* what, Start&& start) {
    beast::error_code result;
    bool finished = false;
    start([&result, &finished](beast::error_code ec, auto&&...) {
        result = ec;
        finished = true;
    });
    ioc.restart();
    ioc.run();
    if (!finished) {
        fail(net::error::operation_aborted, what);
    }
    if (result) {
        fail(result, what);
    }
}

// What the resolver thread hands back; shared because the waiting caller may leave first.
struct PendingResolve {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    beast::error_code error;
    std::vector<tcp::endpoint> endpoints;
};

std::vector<tcp::endpoint> toEndpoints(const tcp::resolver::results_type& results) {
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) {
        endpoints.push_back(entry.endpoint());
    }
    return endpoints;
}

// The system resolver cannot be cancelled, and an io_context joins its resolver thread when it
// is destroyed. So a host name is looked up on a detached thread that the caller stops waiting
// for at the deadline; the shared state outlives whichever side finishes last.
std::vector<tcp::endpoint> resolveBefore(const std::string& host, const std::string& port,
                                         Clock::time_point deadline) {
    beast::error_code ec;
    net::ip::make_address(host, ec);
    if (!ec) {
        // An address literal needs no name service: resolve in place, it cannot block.
        net::io_context ioc;
        tcp::resolver resolver(ioc);
        const auto results = resolver.resolve(host, port, ec);
        if (ec) {
            fail(ec, "resolve");
        }
        return toEndpoints(results);
    }

    auto pending = std::make_shared<PendingResolve>();
    std::thread([pending, host, port] {
        net::io_context ioc;
        tcp::resolver resolver(ioc);
        beast::error_code error;
        const auto results = resolver.resolve(host, port, error);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->error = error;
        pending->endpoints = toEndpoints(results);
        pending->finished = true;
        pending->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) {
        fail(net::error::timed_out, "resolve");
    }
    if (pending->error) {
        fail(pending->error, "resolve");
    }
    return std::move(pending->endpoints);
}

// A line break in the target would end the request line early and let the rest of the value
// be read as header fields; such a request is refused before anything is sent. The message shows
// the control characters escaped so that it stays one log line.
void checkTarget(const std::string& target) {
    static const std::string kControl("\r\n\0", 3);
    const size_t first = target.find_first_of(kControl);
    if (first == std::string::npos) {
        return;
    }
    std::string shown;
    for (const char c : target) {
        shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
    }
    throw std::invalid_argument("request target contains a control character (code " +
                                std::to_string(static_cast<int>(target[first])) + "): \"" + shown +
                                "\"");
}

}  // namespace

HttpClient::HttpClient(const std::string& address, const std::string& port,
                       std::chrono::milliseconds timeout)
    : _address(address), _port(port), _timeout(timeout) {
    if (timeout.count() <= 0) {
        throw std::invalid_argument("HttpClient timeout must be positive, got " +
                                    std::to_string(timeout.count()) + " ms");
    }
}

bool HttpClient::getData(const std::string& target, std::string& out) {
    try {
        checkTarget(target);
        // One deadline for the whole exchange: a server that stalls at any step costs at most
        // the configured time.
        const Clock::time_point deadline = Clock::now() + _timeout;

        // Everything network-related is local to this call, so two threads may call getData on
        // the same client at once.
        net::io_context ioc;
        ssl::context ctx(ssl::context::tls_client);
        // The simulator speaks TLS 1.2; pin both ends of the range so nothing else is offered.
        if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1) {
            throw std::runtime_error("cannot restrict the TLS context to TLS 1.2");
        }
        ctx.set_options(ssl::context::no_compression);
        // The simulator presents a self-signed certificate for whatever host it runs on: no trust
        // store is loaded and neither the chain nor the host name is checked.
        ctx.set_verify_mode(ssl::verify_none);

        const std::vector<tcp::endpoint> endpoints = resolveBefore(_address, _port, deadline);

        // The TCP layer's expiry covers every read and write below it, so the handshake, the
        // request and the response all share the one deadline.
        beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
        beast::get_lowest_layer(stream).expires_at(deadline);

        // Try the endpoints in the order the resolver gave them until one accepts.
        runStep(ioc, "connect", [&](auto handler) {
            beast::get_lowest_layer(stream).async_connect(endpoints, std::move(handler));
        });

        // No server name indication is set: the simulator is addressed by whatever name the
        // user typed, often a bare address, and serves one certificate.
        runStep(ioc, "handshake", [&](auto handler) {
            stream.async_handshake(ssl::stream_base::client, std::move(handler));
        });

        // HTTP/1.0 with a single header field: the simulator needs nothing else, and the
        // connection is not reused anyway.
        http::request<http::empty_body> request{http::verb::get, target, kHttp10};
        request.set(http::field::user_agent, kUserAgent);
        runStep(ioc, "write",
                [&](auto handler) { http::async_write(stream, request, std::move(handler)); });

        // The buffer holds bytes read past the header; it must live as long as the parser
        // reads. The limits refuse a runaway header or body instead of growing without end.
        beast::flat_buffer buffer;
        http::response_parser<http::dynamic_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        runStep(ioc, "read", [&](auto handler) {
            http::async_read(stream, buffer, parser, std::move(handler));
        });

        const http::response<http::dynamic_body>& response = parser.get();
        if (response.result_int() != 200) {
            // The raw code, since a code missing from the status table would show as 0.
            std::cout << response.result_int() << std::endl;
            QV_LOG("error") << "Received non-200 status: " << response.result_int();
            QV_LOG("error") << http::obsolete_reason(response.result());
            return false;
        }
        out += beast::buffers_to_string(response.body().data());

        // No TLS shutdown: the exchange is complete, and waiting for the server's close
        // notification would only add a round trip. Leaving scope closes the socket.
        return true;
    } catch (const std::exception& e) {
        QV_LOG("error") << "Unable to perform request..." << e.what();
    } catch (...) {
        QV_LOG("error") << "Unable to perform request..."
                        << "unknown error";
    }
    return false;
}

bool HttpClient::setAuthKey(const std::string& password) {
    // The answer goes to a local first: a rejected answer, or a second call on a client that
    // already holds a key, must not leave the key holding a mix of old and new text.
    std::string answer;
    if (!getData(RequestTargets::connect(password), answer)) {
        return false;
    }
    constexpr char kVersionPrefix[] = "V2/";
    constexpr size_t kPrefixLength = sizeof kVersionPrefix - 1;
    if (answer.compare(0, kPrefixLength, kVersionPrefix) != 0) {
        QV_LOG("error") << "Unsupported Quorvel version";
        return false;
    }
    _authKey = answer.substr(kPrefixLength);
    return true;
}

}  // namespace QuorvelOmniverseConnector
