// OmniverseConnector: finds the session's stage by id, holds it and its runtime view, owns the
// session root and the prims made outside it. Application thread only; start fails by false.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
    // Removes the session root and everything under it, and every prim the session made outside
    // it (see notePrimMade), also below inactive prims; nothing without a stage.
    void removeSessionPrim();

    // Makes the session root again when it is no longer on the stage (someone removed it, or
    // "/World"), not merely below an inactive prim; the prims made outside it go first. True
    // when it did: everything the session had on the stage is gone.
    bool restoreSessionRoot();

    // A prim the session made outside the session root (an element of a population without
    // pool, at the element's own path), with the ancestors that were made for it (outermost
    // first): removed with the session root. Forgotten again when the session removes it itself,
    // so that a prim someone else makes there later is left alone.
    void notePrimMade(const std::string& path, const std::vector<std::string>& ancestorsMade = {});
    void forgetPrimMade(const std::string& path);
    // Removes a prim made (by path, also below an inactive prim) and forgets it; then each
    // ancestor made for prims made that nothing lives under any more.
    void removePrimMade(const std::string& path);
    const std::set<std::string>& primsMade() const { return _primsMade; }
    const std::set<std::string>& ancestorsMade() const { return _ancestorsMade; }

    UsdStageRefPtr getStage() { return _gStage; }
    usdrt::UsdStageRefPtr getUsdrtStage() { return _usdrtStage; }

  private:
    static Ptr staticConnector;

    // Removes the prims of _primsMade from _gStage and forgets them, with their ancestors made.
    void removePrimsMade();
    // Removes the ancestors made of `path` that have no children left, innermost first.
    void removeEmptyAncestorsMade(const std::string& path);

    pxr::UsdStageRefPtr _gStage;
    usdrt::UsdStageRefPtr _usdrtStage;
    std::set<std::string> _primsMade;  // on _gStage
    std::set<std::string> _ancestorsMade;
};

using OmniverseConnectorPtr = OmniverseConnector::Ptr;

}  // namespace QuorvelOmniverseConnector
