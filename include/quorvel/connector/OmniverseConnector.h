// OmniverseConnector: finds the session's stage by id, holds it and its runtime view, and owns
// the session root "/World/QV_Session". Application thread only; start reports failure by false.
#pragma once

#include <cstdint>
#include <memory>

#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

class OmniverseConnector {
  public:
    using Ptr = std::shared_ptr<OmniverseConnector>;

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<OmniverseConnector>(std::forward<Args>(args)...);
    }

    // The process-wide instance, created on first use.
    static Ptr get();

    OmniverseConnector() = default;

    // Attaches to the cached stage with this id and replaces the session root by an empty one.
    // False when no stage has that id: the USD stage is then empty and the runtime stage kept.
    bool start(uint64_t stageId);
    // Removes the session root and everything under it; nothing without a stage or a root.
    void removeSessionPrim();

    UsdStageRefPtr getStage() { return _gStage; }
    usdrt::UsdStageRefPtr getUsdrtStage() { return _usdrtStage; }

  private:
    static Ptr staticConnector;

    pxr::UsdStageRefPtr _gStage;
    usdrt::UsdStageRefPtr _usdrtStage;
};

using OmniverseConnectorPtr = OmniverseConnector::Ptr;

}  // namespace QuorvelOmniverseConnector
