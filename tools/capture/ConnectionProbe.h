// ConnectionProbe: after a failed connection to the simulator, finds which step failed (name
// lookup, TCP connection, TLS handshake), so the capture can say why. One thread; every wait is
// bounded by the timeout; the result is a sentence, empty when all three steps succeed.
#pragma once

#include <chrono>
#include <string>

namespace QuorvelOmniverseConnector {

class ConnectionProbe {
  public:
    ConnectionProbe(std::string host, std::string port, std::chrono::milliseconds timeout);

    // Why a connection to the host fails, or "" when it resolves, connects and completes a TLS
    // handshake (the fault is then above TLS: the password or the protocol).
    std::string diagnose() const;

  private:
    std::string _host;
    std::string _port;
    std::chrono::milliseconds _timeout;
};

}  // namespace QuorvelOmniverseConnector
