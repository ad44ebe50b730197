// RequestTargets: builds the five request targets of the simulator protocol in one place.
// Pure functions, callable from any thread; they cannot fail (values are appended verbatim).
#pragma once

#include <string>

namespace QuorvelOmniverseConnector {

class RequestTargets {
  public:
    RequestTargets() = delete;

    // The simulator reads its query values raw: nothing here is escaped.
    static std::string connect(const std::string& password);
    static std::string sceneParams(const std::string& key);
    static std::string frame(const std::string& key, bool fullFrame);
    static std::string startStop(const std::string& key);
    // The speed is written as C "%f" writes it (six decimals; nan/inf as printf spells them).
    static std::string setSpeed(const std::string& key, float speed);
};

}  // namespace QuorvelOmniverseConnector
