// IQuorvelConnectorInterface: the connector's one framework interface (prepare, start, draw, stop).
// Application thread only; failures are a false or empty result, and document errors propagate.
#pragma once

#include <cstdint>
#include <string>

#include <quorvel/connector/CarbInclude.h>

namespace quorvel {
namespace connector {

// Clients call through this table: the slot order is part of the interface and must not change.
class IQuorvelConnectorInterface {
  public:
    CARB_PLUGIN_INTERFACE("quorvel::connector::IQuorvelConnectorInterface", 1, 0)

    // Runs one drawing step; true while the simulator answers frame requests.
    virtual bool drawFrame() = 0;
    // (Re)starts the prepared session on the stage with this id.
    virtual void start(uint64_t stageId) = 0;
    virtual void stop() = 0;
    // Connects to a simulator; its scene path, or "" when that failed.
    virtual std::string prepare(std::string host, int port, std::string password) = 0;

  protected:
    // The plugin owns the object: no client may delete it through the interface.
    ~IQuorvelConnectorInterface() = default;
};

}  // namespace connector
}  // namespace quorvel
