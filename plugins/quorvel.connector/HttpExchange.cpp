#include <quorvel/connector/HttpExchange.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace QuorvelOmniverseConnector {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

const char* const kUserAgent = "Boost.Beast/347";
constexpr unsigned kHttp10 = 10;

// A response body kept in one string. Beast's own string body zero-fills each piece before
// copying into it; this one appends, which for a frame of megabytes saves a pass over memory.
struct AppendedStringBody {
    static constexpr size_t kParserSpareBytes = 64;

    using value_type = std::string;

    class reader {
      public:
        template <bool isRequest, typename Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : _body(body) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            ec = {};
            // The parser has already held Content-Length against the body limit. The spare bytes
            // let the frame parser read past the end without copying the body first.
            if (length) {
                _body.reserve(static_cast<size_t>(*length) + kParserSpareBytes);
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

// Beast's parser reads through this: a synchronous read stream over the transport, with the
// transport's announced end of stream as Asio's eof.
class TransportReadStream {
  public:
    explicit TransportReadStream(HttpTransport& transport) : _transport(transport) {}

    template <typename MutableBuffers>
    size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
        ec = {};
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
             ++it) {
            const net::mutable_buffer buffer(*it);
            if (buffer.size() != 0) {
                const size_t read =
                    _transport.readSome(static_cast<char*>(buffer.data()), buffer.size());
                if (read == 0) {
                    ec = net::error::eof;
                }
                return read;
            }
        }
        return 0;
    }

    template <typename MutableBuffers>
    size_t read_some(const MutableBuffers& buffers) {
        beast::error_code ec;
        const size_t read = read_some(buffers, ec);
        if (ec) {
            throw std::runtime_error("read: " + ec.message());
        }
        return read;
    }

  private:
    HttpTransport& _transport;
};

// A body framed by its length, read straight into the string that keeps it: first the bytes
// that came in with the header, then from the transport into the string's own memory, where
// Beast would read into its buffer and copy each piece over (for a frame, megabytes).
void readLengthFramedBody(HttpTransport& transport, const beast::flat_buffer& buffer,
                          std::uint64_t length, std::string& body) {
    // One TLS record at most comes back per read; growing by that much zero-fills only memory
    // that is about to be written anyway, while it is in cache.
    constexpr size_t kPiece = 16 * 1024;
    const size_t size = static_cast<size_t>(length);
    body.clear();
    body.reserve(size + AppendedStringBody::kParserSpareBytes);
    const net::const_buffer early = buffer.data();
    body.append(static_cast<const char*>(early.data()), std::min(early.size(), size));
    while (body.size() < size) {
        const size_t done = body.size();
        body.resize(done + std::min(size - done, kPiece));
        const size_t read = transport.readSome(&body[done], body.size() - done);
        body.resize(done + read);
        if (read == 0) {
            throw std::runtime_error("read: " +
                                     beast::error_code(http::error::partial_message).message());
        }
    }
}

}  // namespace

HttpExchange::Response HttpExchange::perform(HttpTransport& transport, const std::string& target,
                                             std::string bodyBuffer) {
    // HTTP/1.0 with a single header field: the simulator needs nothing else, and the connection
    // is not reused anyway. Serialised first so it leaves in one TLS record.
    http::request<http::empty_body> request{http::verb::get, target, kHttp10};
    request.set(http::field::user_agent, kUserAgent);
    std::ostringstream wire;
    wire << request;
    transport.writeAll(wire.str());

    // The buffer holds bytes read past the header and must live as long as the parser reads.
    // The body goes straight into one string, sized from Content-Length when the server sends it.
    TransportReadStream stream(transport);
    beast::flat_buffer buffer;
    http::response_parser<AppendedStringBody> parser;
    bodyBuffer.clear();
    parser.get().body() = std::move(bodyBuffer);
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) {
        throw std::runtime_error("read: " + ec.message());
    }
    Response response;
    response.status = parser.get().result_int();
    // The usual answer states its length (the parser has held it against the body limit);
    // anything else (chunks, an end of stream) is Beast's to read.
    const boost::optional<std::uint64_t> length = parser.content_length();
    if (!parser.is_done() && length && !parser.chunked()) {
        response.body = std::move(parser.get().body());
        readLengthFramedBody(transport, buffer, *length, response.body);
        return response;
    }
    http::read(stream, buffer, parser, ec);
    if (ec) {
        throw std::runtime_error("read: " + ec.message());
    }
    response.body = parser.release().body();
    return response;
}

}  // namespace QuorvelOmniverseConnector
