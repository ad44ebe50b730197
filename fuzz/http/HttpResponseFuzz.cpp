// Fuzzes the HTTP client's response handling: the input is served as the server's response
// through a stand-in for the TLS session, whole and in small pieces, with the end of the input
// announced as a close notification or cut off. No network.
#include <quorvel/connector/HttpExchange.h>
#include <quorvel/connector/HttpTransport.h>

#include <ostream>  // before Beast's status header, which needs it and does not include it

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using QuorvelOmniverseConnector::HttpExchange;
using QuorvelOmniverseConnector::HttpTransport;

// Takes the request and serves `data` as the response. In pieces, each read returns 1 to 61
// bytes, the count taken from the byte at the read position, so that record boundaries fall
// everywhere across inputs and a given input always reads the same way.
class MemoryTransport : public HttpTransport {
  public:
    MemoryTransport(const uint8_t* data, size_t size, bool pieces, bool cutOff)
        : _data(data), _size(size), _pieces(pieces), _cutOff(cutOff) {}

    void writeAll(const std::string& bytes) override {
        if (bytes.rfind("GET ", 0) != 0) {
            __builtin_trap();
        }
    }

    size_t readSome(char* out, size_t size) override {
        if (_position == _size) {
            if (_cutOff) {
                throw std::runtime_error("read: stream truncated");
            }
            return 0;
        }
        size_t count = std::min(size, _size - _position);
        if (_pieces) {
            count = std::min<size_t>(count, 1 + _data[_position] % 61);
        }
        std::memcpy(out, _data + _position, count);
        _position += count;
        return count;
    }

  private:
    const uint8_t* _data;
    size_t _size;
    bool _pieces;
    bool _cutOff;
    size_t _position = 0;
};

void exchange(const uint8_t* data, size_t size, bool pieces, bool cutOff) {
    MemoryTransport transport(data, size, pieces, cutOff);
    try {
        const HttpExchange::Response response =
            HttpExchange::perform(transport, "/omni_frame?authKey=k&fullframe=true");
        if (response.body.size() > HttpExchange::kBodyLimit || response.body.size() > size) {
            __builtin_trap();
        }
        // What the client logs for a status other than 200.
        const auto reason =
            boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(response.status));
        if (reason.empty()) {
            __builtin_trap();
        }
    } catch (const std::runtime_error&) {
        // A refused response: the client logs it and reports false. Any other exception type
        // escapes and is a finding.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exchange(data, size, false, false);
    exchange(data, size, true, false);
    exchange(data, size, true, true);
    return 0;
}
