// HttpExchange: one GET request written to an HttpTransport and its response read back.
// Callable from any thread with a transport of its own; transport and protocol failures throw.
#pragma once

#include <quorvel/connector/HttpTransport.h>

#include <cstdint>
#include <string>

namespace QuorvelOmniverseConnector {

class HttpExchange {
  public:
    HttpExchange() = delete;

    // A response beyond either limit fails rather than growing without end.
    static constexpr std::uint32_t kHeaderLimit = 8192;
    static constexpr std::uint64_t kBodyLimit = 8ull * 1024 * 1024;

    struct Response {
        unsigned status = 0;  // as sent, also when the status table does not know it
        std::string body;
    };

    // Writes "GET <target> HTTP/1.0" with the single User-Agent field, then reads one response;
    // its end is where its framing says (length, chunks, or an announced end of stream).
    // The body is read into `bodyBuffer`, emptied first: a caller that hands back the same
    // buffer request after request keeps its memory instead of growing a new one each time.
    // Throws std::runtime_error "write: ..." or "read: ..." on failure.
    static Response perform(HttpTransport& transport, const std::string& target,
                            std::string bodyBuffer = {});
};

}  // namespace QuorvelOmniverseConnector
