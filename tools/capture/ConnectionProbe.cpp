/*
 * Diagnoses a failed connection by retracing it step by step: a name lookup through HostResolver,
 * then a non-blocking TCP connect to each resolved endpoint in turn, then an OpenSSL TLS handshake
 * on the first socket that connects. The connect and handshake waits share one deadline, taken
 * from the timeout when diagnose starts, so the timeout bounds those steps together rather than
 * each one. The result is a sentence naming the first step that failed, or empty when the
 * handshake completes.
 */
#include "ConnectionProbe.h"

#include <quorvel/connector/HostResolver.h>
#include <quorvel/connector/RequestDeadline.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace QuorvelOmniverseConnector {

namespace {

using Clock = std::chrono::steady_clock;

// A socket closed on every path.
class Socket {
  public:
    // Takes ownership of fd, which is -1 when socket() failed, and the destructor then skips it;
    // copying is deleted so the descriptor is closed exactly once.
    explicit Socket(int fd) : _fd(fd) {}
    ~Socket() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return _fd; }

  private:
    int _fd;
};

// Clamped at 0 so that a passed deadline makes poll return at once; poll treats a negative timeout
// as a wait without limit.
int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects within the time left; 0 or the errno of the failure (ETIMEDOUT when out of time).
int connectWithin(int fd, const boost::asio::ip::tcp::endpoint& endpoint, Clock::time_point end) {
    // The socket is non-blocking, so connect normally returns EINPROGRESS, and completion is
    // awaited by polling for writability.
    if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS) {
        return errno;
    }
    pollfd poller{fd, POLLOUT, 0};
    if (::poll(&poller, 1, remainingMs(end)) <= 0) {
        return ETIMEDOUT;
    }
    // Once the socket is writable, SO_ERROR holds the outcome of the connect: 0 on success, or an
    // errno such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

// The TLS handshake on a connected socket within the time left; "" or why it failed.
std::string handshakeWithin(int fd, Clock::time_point end) {
    // The unique_ptrs free the connection and the context on every return; a null context leads to
    // a null ssl and the setup message.
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(context ? SSL_new(context.get()) : nullptr,
                                                        SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
        return "TLS cannot be set up on this machine";
    }
    while (true) {
        // The error queue is cleared before each attempt so that ERR_get_error below reports this
        // attempt's cause and not an older one.
        ERR_clear_error();
        const int result = SSL_connect(ssl.get());
        if (result == 1) {
            return "";
        }
        const int error = SSL_get_error(ssl.get(), result);
        // Any result other than a wait on the socket ends the handshake; with nothing on the error
        // queue, the default text blames the peer for closing.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const unsigned long code = ERR_get_error();
            char text[256] = "the peer closed the connection";
            if (code != 0) {
                ERR_error_string_n(code, text, sizeof text);
            }
            return text;
        }
        // Waits in the direction OpenSSL asked for, then loops to call SSL_connect again; the
        // shared deadline bounds the whole loop.
        pollfd poller{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (::poll(&poller, 1, remainingMs(end)) <= 0) {
            return "no answer to the TLS handshake in time";
        }
    }
}

}  // namespace

ConnectionProbe::ConnectionProbe(std::string host, std::string port,
                                 std::chrono::milliseconds timeout)
    : _host(std::move(host)), _port(std::move(port)), _timeout(timeout) {}

std::string ConnectionProbe::diagnose() const {
    const std::string where = _host + ":" + _port;
    const Clock::time_point end = Clock::now() + _timeout;
    HostResolver::Endpoints endpoints;
    try {
        HostResolver resolver(_host, _port);
        endpoints = resolver.endpoints(RequestDeadline(_timeout, _timeout, nullptr));
    } catch (const std::exception& e) {
        return "host " + _host + " not found (" + e.what() + ")";
    }
    if (endpoints.empty()) {
        return "host " + _host + " not found";
    }
    int lastError = ECONNREFUSED;
    // The first endpoint that connects decides the result through its handshake; when none
    // connects, only the last endpoint's errno is reported.
    for (const auto& endpoint : endpoints) {
        const Socket socket(
            ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.fd() < 0) {
            lastError = errno;
            continue;
        }
        lastError = connectWithin(socket.fd(), endpoint, end);
        if (lastError != 0) {
            continue;
        }
        const std::string tls = handshakeWithin(socket.fd(), end);
        if (!tls.empty()) {
            return "TLS failure with " + where + " (" + tls +
                   "): is it the simulator's HTTPS port?";
        }
        return "";
    }
    // ECONNREFUSED and ETIMEDOUT get sentences of their own; any other errno is reported through
    // strerror.
    if (lastError == ECONNREFUSED) {
        return "connection refused by " + where + ": is the simulator running on that port?";
    }
    return "cannot connect to " + where + ": " +
           (lastError == ETIMEDOUT ? std::string("no answer in time") : std::strerror(lastError));
}

}  // namespace QuorvelOmniverseConnector
