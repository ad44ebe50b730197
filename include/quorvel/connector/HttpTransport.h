// HttpTransport: the byte stream under one HTTP exchange (a TLS session on a socket, or a stand-in
// that serves bytes from memory). Used by one thread at a time; failures throw std::runtime_error.
#pragma once

#include <cstddef>
#include <string>

namespace QuorvelOmniverseConnector {

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;

    // Sends all of `bytes`, or throws.
    virtual void writeAll(const std::string& bytes) = 0;

    // Reads up to `size` bytes into `data` and returns how many. Returns 0 only at an end of
    // stream the server announced (a TLS close notification); a stream cut off throws.
    virtual std::size_t readSome(char* data, std::size_t size) = 0;
};

}  // namespace QuorvelOmniverseConnector
