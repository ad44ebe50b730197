// ExampleBoundImplementation: the connector interface's implementation; owns at most one session.
// Any thread, one call at a time (calls wait for each other); forwards every failure and
// exception of the session unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <quorvel/connector/IQuorvelConnectorInterface.h>

namespace QuorvelOmniverseConnector {
class LiveSessionCore;
}

namespace quorvel {
namespace connector {

class ExampleBoundImplementation final : public IQuorvelConnectorInterface {
  public:
    using Ptr = std::shared_ptr<ExampleBoundImplementation>;

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<ExampleBoundImplementation>(std::forward<Args>(args)...);
    }

    // Writes the warning "CTX" to the framework log.
    ExampleBoundImplementation();
    // Destroys the session, which stops it and removes its prims.
    ~ExampleBoundImplementation();
    ExampleBoundImplementation(const ExampleBoundImplementation&) = delete;
    ExampleBoundImplementation& operator=(const ExampleBoundImplementation&) = delete;

    bool drawFrame() override;
    void start(uint64_t stageId) override;
    void stop() override;
    std::string prepare(std::string host, int port, std::string password) override;

  private:
    // Callers may wait on the network outside any lock of theirs (the Python module lets go of
    // the interpreter lock): the session is still driven by one call at a time.
    std::mutex _callMutex;
    std::unique_ptr<QuorvelOmniverseConnector::LiveSessionCore> _session;
};

}  // namespace connector
}  // namespace quorvel
