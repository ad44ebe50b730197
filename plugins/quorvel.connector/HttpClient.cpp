// Asio's executor fences trip GCC's -Wtsan in sanitizer builds. The io_context here only backs the
// socket object, used on the calling thread alone.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <quorvel/connector/HttpClient.h>

#include <quorvel/connector/HostResolver.h>
#include <quorvel/connector/HttpExchange.h>
#include <quorvel/connector/HttpTransport.h>
#include <quorvel/connector/Logging.h>
#include <quorvel/connector/RequestDeadline.h>
#include <quorvel/connector/RequestTargets.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/status.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace QuorvelOmniverseConnector {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = RequestDeadline::Clock;

// The message names the step and the cause, e.g. "handshake: wrong version number".
[[noreturn]] void fail(const beast::error_code& ec, const char* what) {
    throw std::runtime_error(std::string(what) + ": " + ec.message());
}

// Waits until the socket is ready for `events`. poll is where every wait of a request happens,
// so this is where the inactivity bound, the request's cap and the run flag apply: the wait goes
// in slices, and each slice checks them again.
void waitReady(int fd, short events, const RequestDeadline& deadline, const char* what) {
    const Clock::time_point started = Clock::now();
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready =
            ::poll(&entry, 1, static_cast<int>(deadline.nextSlice(started, what).count()));
        if (ready > 0) {
            return;  // ready, or an error that the next socket call reports
        }
        if (ready < 0 && errno != EINTR) {
            fail(beast::error_code(errno, boost::system::system_category()), what);
        }
    }
}

// A line break in the target would end the request line early and let the rest of the value
// be read as header fields; such a request is refused before anything is sent. The message names
// the character and where it is, never the target: it may carry the password or the key.
void checkTarget(const std::string& target) {
    static const std::string kControl("\r\n\0", 3);
    const size_t first = target.find_first_of(kControl);
    if (first == std::string::npos) {
        return;
    }
    throw std::invalid_argument("request target contains a control character (code " +
                                std::to_string(static_cast<int>(target[first])) + ") at position " +
                                std::to_string(first));
}

// Connects to the first endpoint that accepts, in the order the resolver gave them. The socket is
// non-blocking from here on: Asio's own blocking connect would wait without limit.
void connectTo(tcp::socket& socket, const HostResolver::Endpoints& endpoints,
               const RequestDeadline& deadline) {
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
// the socket directly; whenever it would block, poll waits within the request's limits.
class TlsSession : public HttpTransport {
  public:
    TlsSession(ssl::context& context, int fd, const RequestDeadline& deadline)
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
    ~TlsSession() override { ERR_clear_error(); }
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

    void writeAll(const std::string& bytes) override {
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

    // Reads what the next TLS record holds; 0 after the server's close notification.
    size_t readSome(char* data, size_t size) override {
        for (;;) {
            size_t read = 0;
            const int result = SSL_read_ex(_ssl.get(), data, size, &read);
            if (result == 1) {
                return read;
            }
            beast::error_code ec;
            if (!waitIfAsked(result, "read", ec)) {
                if (ec == net::error::eof) {
                    return 0;
                }
                fail(ec, "read");
            }
        }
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
    const RequestDeadline& _deadline;
};

// OpenSSL's read buffer per connection while reading ahead.
constexpr size_t kReadAheadBytes = 256 * 1024;

// The TLS client context: TLS 1.2 only, no compression, no peer verification.
void configure(ssl::context& context) {
    // The simulator speaks TLS 1.2; pin both ends of the range so nothing else is offered.
    if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) {
        throw std::runtime_error("cannot restrict the TLS context to TLS 1.2");
    }
    context.set_options(ssl::context::no_compression);
    // Frames are megabytes of 16 KB records. Reading ahead into a larger buffer takes many
    // records per recv, instead of two calls (record header, then body) for each record; SSL_read
    // still waits on the socket only when no whole record is buffered.
    SSL_CTX_set_read_ahead(context.native_handle(), 1);
    SSL_CTX_set_default_read_buffer_len(context.native_handle(), kReadAheadBytes);
    // The simulator presents a self-signed certificate for whatever host it runs on: no trust
    // store is loaded and neither the chain nor the host name is checked.
    context.set_verify_mode(ssl::verify_none);
    // Settings only: no session is cached or resumed, so every request still makes a full
    // handshake on its own connection.
    SSL_CTX_set_session_cache_mode(context.native_handle(), SSL_SESS_CACHE_OFF);
    context.set_options(SSL_OP_NO_TICKET);
}

std::unique_ptr<ssl::context> makeTlsContext() {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    configure(*context);
    return context;
}

}  // namespace

HttpClient::HttpClient(const std::string& address, const std::string& port,
                       std::chrono::milliseconds inactivity, std::chrono::milliseconds requestCap)
    : _address(address),
      _port(port),
      _inactivity(inactivity),
      _requestCap(requestCap),
      _resolver(std::make_unique<HostResolver>(address, port)) {
    if (inactivity.count() <= 0 || requestCap.count() <= 0) {
        throw std::invalid_argument("HttpClient time limits must be positive, got " +
                                    std::to_string(inactivity.count()) + " ms inactivity and " +
                                    std::to_string(requestCap.count()) + " ms per request");
    }
    // Made once: building a TLS context costs about as much as the handshake itself. A failure
    // here is left to the requests, which make their own context and report why it fails.
    try {
        _tls = makeTlsContext();
    } catch (const std::exception&) {
        // _tls stays null.
    }
}

HttpClient::~HttpClient() = default;

std::size_t HttpClient::hostLookupCount() const {
    return _resolver->lookupCount();
}

bool HttpClient::getData(const std::string& target, std::string& out,
                         const std::atomic<bool>* keepGoing) {
    int status = 0;
    return getData(target, out, status, keepGoing);
}

bool HttpClient::getData(const std::string& target, std::string& out, int& status,
                         const std::atomic<bool>* keepGoing) {
    Report report;
    const bool ok = getData(target, out, report, keepGoing);
    status = report.status;
    return ok;
}

bool HttpClient::getData(const std::string& target, std::string& out, Report& report,
                         const std::atomic<bool>* keepGoing,
                         std::optional<Clock::time_point> notAfter) {
    report = Report();
    try {
        checkTarget(target);
        const RequestDeadline deadline(_inactivity, _requestCap, keepGoing, notAfter);
        deadline.checkFlag("request");

        // Everything network-related is local to this call, so two threads may call getData on
        // the same client at once; only the resolved addresses and the TLS settings are shared
        // (a TLS context serves concurrent connections once it is set up).
        std::unique_ptr<ssl::context> ownContext = _tls ? nullptr : makeTlsContext();
        ssl::context& context = _tls ? *_tls : *ownContext;

        const HostResolver::Endpoints endpoints = _resolver->endpoints(deadline);
        net::io_context ioc;
        tcp::socket socket(ioc);
        try {
            connectTo(socket, endpoints, deadline);
        } catch (...) {
            // The host may have moved to another address (a restarted machine or container).
            _resolver->forget();
            throw;
        }

        // Declared after the socket, so it is freed first: the session never outlives its fd.
        TlsSession session(context, socket.native_handle(), deadline);
        session.handshake();
        // An empty `out` lends its memory to the read (a moved-from string is left empty).
        const bool lent = out.empty();
        // From here on the server may act on the request whatever becomes of its answer.
        report.wentOut = true;
        HttpExchange::Response response =
            HttpExchange::perform(session, target, lent ? std::move(out) : std::string());

        report.status = static_cast<int>(response.status);
        if (response.status != 200) {
            // The raw code, since a code missing from the status table would show as 0.
            std::cout << response.status << std::endl;
            QV_LOG("error") << "Received non-200 status: " << response.status;
            QV_LOG("error") << http::obsolete_reason(http::int_to_status(response.status));
            return false;
        }
        if (lent) {
            out.swap(response.body);  // the usual case: hand over the buffer, no copy of megabytes
        } else {
            out += response.body;
        }

        // No TLS shutdown: the exchange is complete, and waiting for the server's close
        // notification would only add a round trip. Leaving scope closes the socket.
        return true;
    } catch (const std::exception& e) {
        // Ended by the caller (the session stops): expected, not a failure worth an error line.
        if (keepGoing != nullptr && !keepGoing->load()) {
            QV_LOG("info") << "Request ended early: " << e.what();
            return false;
        }
        QV_LOG("error") << "Unable to perform request..." << e.what();
    } catch (...) {
        QV_LOG("error") << "Unable to perform request..."
                        << "unknown error";
    }
    return false;
}

bool HttpClient::setAuthKey(const std::string& password, const std::atomic<bool>* keepGoing,
                            std::optional<Clock::time_point> notAfter) {
    // The answer goes to a local first: a rejected answer, or a second call on a client that
    // already holds a key, must not leave the key holding a mix of old and new text.
    std::string answer;
    Report report;
    if (!getData(RequestTargets::connect(password), answer, report, keepGoing, notAfter)) {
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
