// Asio's executor fences trip GCC's -Wtsan in sanitizer builds. The io_context here only backs the
// resolver and the socket object, used on the calling thread alone.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <quorvel/connector/HttpClient.h>

#include <quorvel/connector/Logging.h>
#include <quorvel/connector/RequestTargets.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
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

// The message names the step and the cause, e.g. "handshake: wrong version number".
[[noreturn]] void fail(const beast::error_code& ec, const char* what) {
    throw std::runtime_error(std::string(what) + ": " + ec.message());
}

// Waits until the socket is ready for `events`. poll is where every wait of a request happens,
// so this is where the deadline applies.
void waitReady(int fd, short events, Clock::time_point deadline, const char* what) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            fail(net::error::timed_out, what);
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return;  // ready, or an error that the next socket call reports
        }
        if (ready < 0 && errno != EINTR) {
            fail(beast::error_code(errno, boost::system::system_category()), what);
        }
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

// A response body kept in one string. Beast's own string body zero-fills each piece before
// copying into it; this one appends, which for a frame of megabytes saves a pass over memory.
struct AppendedStringBody {
    using value_type = std::string;

    class reader {
      public:
        template <bool isRequest, typename Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : _body(body) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            ec = {};
            // The parser has already held Content-Length against the body limit.
            if (length) {
                _body.reserve(static_cast<size_t>(*length));
            }
        }

        template <typename ConstBuffers>
        size_t put(const ConstBuffers& buffers, beast::error_code& ec) {
            ec = {};
            size_t taken = 0;
            for (auto it = net::buffer_sequence_begin(buffers);
                 it != net::buffer_sequence_end(buffers); ++it) {
                const net::const_buffer buffer(*it);
                _body.append(static_cast<const char*>(buffer.data()), buffer.size());
                taken += buffer.size();
            }
            return taken;
        }

        void finish(beast::error_code& ec) { ec = {}; }

      private:
        value_type& _body;
    };
};

// Connects to the first endpoint that accepts, in the order the resolver gave them. The socket is
// non-blocking from here on: Asio's own blocking connect would wait without limit.
void connectBefore(tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints,
                   Clock::time_point deadline) {
    beast::error_code last = net::error::host_not_found;
    for (const tcp::endpoint& endpoint : endpoints) {
        beast::error_code ec;
        socket.close(ec);
        socket.open(endpoint.protocol(), ec);
        if (!ec) {
            socket.non_blocking(true, ec);
        }
        if (ec) {
            last = ec;
            continue;
        }
        const int fd = socket.native_handle();
        if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
            // EINTR: the connection goes on being set up in the background, as for EINPROGRESS.
            if (errno != EINPROGRESS && errno != EINTR) {
                last = beast::error_code(errno, boost::system::system_category());
                continue;
            }
            waitReady(fd, POLLOUT, deadline, "connect");
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error != 0) {
                last = beast::error_code(error, boost::system::system_category());
                continue;
            }
        }
        // One small request goes out in one piece; no reason to hold it back.
        socket.set_option(tcp::no_delay(true), ec);
        return;
    }
    fail(last, "connect");
}

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE when the server has already
// closed and would end the host process. This BIO does the same with send(MSG_NOSIGNAL).
int socketBioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent =
        ::send(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(sent);
}

int socketBioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t received = ::recv(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(length), 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    } else if (received == 0) {
        // Lets OpenSSL tell a close without close notification from other failures.
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    }
    return static_cast<int>(received);
}

// The table of the BIO above: the stock socket BIO with its read and write replaced, so that fd
// handling and every other control stays OpenSSL's. Built once; it never changes afterwards.
const BIO_METHOD* noSigpipeSocketMethod() {
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* stock = BIO_s_socket();
        BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        if (m != nullptr) {
            BIO_meth_set_write(m, socketBioWrite);
            BIO_meth_set_read(m, socketBioRead);
            BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(stock));
            BIO_meth_set_create(m, BIO_meth_get_create(stock));
            BIO_meth_set_destroy(m, BIO_meth_get_destroy(stock));
        }
        return m;
    }();
    return method;
}

// The client side of one TLS session on a connected non-blocking socket. OpenSSL reads and writes
// the socket directly; whenever it would block, poll waits with what is left of the deadline.
// Also a synchronous read stream, so that Beast's parser reads the response through it.
class TlsSession {
  public:
    TlsSession(ssl::context& context, int fd, Clock::time_point deadline)
        : _ssl(SSL_new(context.native_handle()), &SSL_free), _deadline(deadline) {
        const BIO_METHOD* method = noSigpipeSocketMethod();
        BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
        if (!_ssl || bio == nullptr) {
            BIO_free(bio);
            throw std::runtime_error("cannot create a TLS session");
        }
        // The socket stays owned by the caller's tcp::socket, which closes it.
        BIO_set_fd(bio, fd, BIO_NOCLOSE);
        SSL_set_bio(_ssl.get(), bio, bio);
        // No SSL_set_tlsext_host_name: the simulator serves one certificate for any name, and is
        // often addressed by a bare IP, which may not be sent as a server name anyway.
        SSL_set_connect_state(_ssl.get());
        // SSL_get_error reads this thread's error queue, so it must start empty. Nothing adds to
        // it while calls succeed or only wait, so clearing once here is enough.
        ERR_clear_error();
    }

    // Leaves no error of this session behind for other OpenSSL users on the thread.
    ~TlsSession() { ERR_clear_error(); }
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    void handshake() {
        for (;;) {
            const int result = SSL_do_handshake(_ssl.get());
            if (result == 1) {
                return;
            }
            waitOrThrow(result, "handshake");
        }
    }

    void writeAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            size_t written = 0;
            const int result =
                SSL_write_ex(_ssl.get(), bytes.data() + done, bytes.size() - done, &written);
            if (result == 1) {
                done += written;
            } else {
                waitOrThrow(result, "write");
            }
        }
    }

    // SyncReadStream: reads what the next TLS record holds into the first buffer with room.
    template <typename MutableBuffers>
    size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
        ec = {};
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
             ++it) {
            const net::mutable_buffer buffer(*it);
            if (buffer.size() == 0) {
                continue;
            }
            for (;;) {
                size_t read = 0;
                const int result = SSL_read_ex(_ssl.get(), buffer.data(), buffer.size(), &read);
                if (result == 1) {
                    return read;
                }
                if (!waitIfAsked(result, "read", ec)) {
                    return 0;
                }
            }
        }
        return 0;
    }

    template <typename MutableBuffers>
    size_t read_some(const MutableBuffers& buffers) {
        beast::error_code ec;
        const size_t read = read_some(buffers, ec);
        if (ec) {
            fail(ec, "read");
        }
        return read;
    }

  private:
    // After an OpenSSL call that did not succeed: when OpenSSL only needs the socket, waits for
    // it and returns true (call again); otherwise sets `ec` to the cause and returns false.
    bool waitIfAsked(int result, const char* what, beast::error_code& ec) {
        const int error = SSL_get_error(_ssl.get(), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            waitReady(SSL_get_fd(_ssl.get()), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                      _deadline, what);
            return true;
        }
        const unsigned long detail = ERR_peek_error();
        if (error == SSL_ERROR_ZERO_RETURN) {
            ec = net::error::eof;  // the server closed the session properly: end of stream
        } else if (error == SSL_ERROR_SSL &&
                   ERR_GET_REASON(detail) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ec = ssl::error::stream_truncated;  // closed without a TLS close notification
        } else if (error == SSL_ERROR_SSL && detail != 0) {
            ec = beast::error_code(static_cast<int>(detail), net::error::get_ssl_category());
        } else if (error == SSL_ERROR_SYSCALL && errno != 0) {
            ec = beast::error_code(errno, boost::system::system_category());
        } else {
            ec = net::error::connection_reset;
        }
        return false;
    }

    void waitOrThrow(int result, const char* what) {
        beast::error_code ec;
        if (!waitIfAsked(result, what, ec)) {
            fail(ec, what);
        }
    }

    std::unique_ptr<SSL, decltype(&SSL_free)> _ssl;
    Clock::time_point _deadline;
};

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
    int status = 0;
    return getData(target, out, status);
}

bool HttpClient::getData(const std::string& target, std::string& out, int& status) {
    status = 0;
    try {
        checkTarget(target);
        // One deadline for the whole exchange: a server that stalls at any step costs at most
        // the configured time.
        const Clock::time_point deadline = Clock::now() + _timeout;

        // Everything network-related is local to this call, so two threads may call getData on
        // the same client at once.
        ssl::context context(ssl::context::tls_client);
        // The simulator speaks TLS 1.2; pin both ends of the range so nothing else is offered.
        if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) {
            throw std::runtime_error("cannot restrict the TLS context to TLS 1.2");
        }
        context.set_options(ssl::context::no_compression);
        // The simulator presents a self-signed certificate for whatever host it runs on: no trust
        // store is loaded and neither the chain nor the host name is checked.
        context.set_verify_mode(ssl::verify_none);

        const std::vector<tcp::endpoint> endpoints = resolveBefore(_address, _port, deadline);
        net::io_context ioc;
        tcp::socket socket(ioc);
        connectBefore(socket, endpoints, deadline);

        // Declared after the socket, so it is freed first: the session never outlives its fd.
        TlsSession session(context, socket.native_handle(), deadline);
        session.handshake();

        // HTTP/1.0 with a single header field: the simulator needs nothing else, and the
        // connection is not reused anyway. Serialised first so it leaves in one TLS record.
        http::request<http::empty_body> request{http::verb::get, target, kHttp10};
        request.set(http::field::user_agent, kUserAgent);
        std::ostringstream wire;
        wire << request;
        session.writeAll(wire.str());

        // The buffer holds bytes read past the header and must live as long as the parser reads.
        // The limits refuse a runaway header or body instead of growing without end. The body
        // goes straight into one string, sized from Content-Length when the server sends it.
        beast::flat_buffer buffer;
        http::response_parser<AppendedStringBody> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        beast::error_code readError;
        http::read(session, buffer, parser, readError);
        if (readError) {
            fail(readError, "read");
        }

        const http::response<AppendedStringBody>& response = parser.get();
        status = static_cast<int>(response.result_int());
        if (response.result_int() != 200) {
            // The raw code, since a code missing from the status table would show as 0.
            std::cout << response.result_int() << std::endl;
            QV_LOG("error") << "Received non-200 status: " << response.result_int();
            QV_LOG("error") << http::obsolete_reason(response.result());
            return false;
        }
        std::string body = parser.release().body();
        if (out.empty()) {
            out.swap(body);  // the usual case: hand over the buffer instead of copying megabytes
        } else {
            out += body;
        }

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
