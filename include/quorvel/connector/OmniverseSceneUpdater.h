// OmniverseSceneUpdater: applies a frame's items to the stage, coordinating the pools, the element
// records, the held-back writes and the queued activations. Application thread only; failures are
// false results and log lines, value texts that do not convert raise the standard conversion
// errors (std::invalid_argument / std::out_of_range).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <quorvel/connector/ActivationQueue.h>
#include <quorvel/connector/AttributeHandles.h>
#include <quorvel/connector/DelayedUpdate.h>
#include <quorvel/connector/DelayedUpdates.h>
#include <quorvel/connector/ElementFaults.h>
#include <quorvel/connector/ElementIndex.h>
#include <quorvel/connector/FrameQueueItem.h>
#include <quorvel/connector/LastAttributeToken.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/PopulationFaultReports.h>
#include <quorvel/connector/PopulationInfo.h>
#include <quorvel/connector/PrimCache.h>
#include <quorvel/connector/PrimPools.h>
#include <quorvel/connector/PrimVersion.h>
#include <quorvel/connector/TypedValueWriter.h>
#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

class OmniverseSceneUpdater {
  public:
    using Ptr = std::shared_ptr<OmniverseSceneUpdater>;
    using PrimCacheType = PrimPools::Pool;

    // When an element was last created or found, and which population's pool its prim is from.
    using PrimVersion = QuorvelOmniverseConnector::PrimVersion;
    // A write held back until the element's prim has been shown.
    using DelayedUpdate = QuorvelOmniverseConnector::DelayedUpdate;
    using DelayedUpdateList = QuorvelOmniverseConnector::DelayedUpdateList;

    static Ptr makePtr(OmniverseConnectorPtr connector) {
        return std::make_shared<OmniverseSceneUpdater>(std::move(connector));
    }

    explicit OmniverseSceneUpdater(OmniverseConnectorPtr connector);

    // Makes a pool for every population that has none, with up to kPoolPrimsMadeAtOnce of its
    // prims made now; true when one was made.
    bool prepareCache(const std::map<std::string, PopulationInfo>& populationInfos);

    // Finds the element's prim (an existing prim at the element path, a recorded one, or a new
    // one from the population's pool, then `created` is set) and, with a non-empty path inside,
    // the prim below it. False when there is no usable prim: a recorded element whose prim is
    // hidden below an inactive prim (the session root, say) stays recorded and refreshed, and no
    // pool prim is taken or made while the session root is inactive. A prim that is gone from
    // the stage is replaced.
    bool getOrCreatePrim(std::string& primPath, std::string& pathInsidePrim,
                         std::string& populationPath, usdrt::UsdPrim& prim, int frameNum,
                         bool& created);

    // Retires a recorded element: its prim goes back to its pool, inactive, or off the stage.
    // A pool prim hidden below an inactive session root goes back once the root is active again.
    void removeElement(std::string& primPath);
    void removeElement(usdrt::UsdPrim prim, std::string& primPath);
    // Retires every recorded element that frame `frameNum` did not refresh and that has no
    // pending deferred writes.
    void removeUnusedElements(int frameNum);

    // Applies a frame's items in order (removals, attribute writes, then variant selections)
    // with frame number `frameNum`; a full frame then retires the elements it did not mention.
    // The caller first starts the frame with postDelayedUpdates or clearDelayedUpdates. Raises
    // the standard conversion errors on a malformed number: the items before it stay applied.
    void applyFrame(const FrameQueueItem& frame, int frameNum);
    // The same over several passes: applies the items from `next` on until all are applied or
    // `until` has passed (a frame that makes thousands of elements costs more than a pass may
    // hold the application thread). True once the frame is done; false leaves in `next` where
    // the next call goes on, with the same frame and number and no frame started in between.
    bool applyFrame(const FrameQueueItem& frame, int frameNum, size_t& next,
                    std::chrono::steady_clock::time_point until);

    // Writes one item's value text to its attribute, or defers it for an element created in
    // this frame. Raises the standard conversion errors on a malformed number.
    void applyOperation(std::string& primPath, std::string& pathInsidePrim,
                        std::string& populationPath, std::string& attribute, std::string& value,
                        int frameNum);
    // Writes a value text to an attribute of the prim, parsed by the attribute's type.
    void applyOperation(usdrt::UsdPrim prim, std::string& attribute, std::string& value);

    // Selects a variant on the element's prim (or the prim below it), at once.
    void applyVariant(std::string& primPath, std::string& pathInsidePrim,
                      std::string& populationPath, std::string& variantSet, std::string& variant,
                      int frameNum);

    // Writes the deferred values of every element that has a valid prim: its variant selections
    // first, then its values, each in item order. A value that does not convert is dropped; the
    // first such error is raised once all are written. Like clearDelayedUpdates, it starts a
    // frame: a session root that was removed is made again (takeOutageEnded then asks for its
    // pools and a full frame), and pool prims retired while the session root was inactive are
    // put back, inactive, once it is active again. Given `until`, the values of elements past
    // it wait for the next call (a turnover shows thousands of elements at once on a quick
    // stage); later values of those elements wait behind them.
    void postDelayedUpdates(
        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
    // True once, when the session root is back after an outage in which items were skipped or
    // pools were not made, or after it was made again: the caller makes the pools and asks for
    // a full frame.
    bool takeOutageEnded();

    // Drops every pending deferred value unwritten (a full frame rewrites everything).
    void clearDelayedUpdates();

    // Authors queued activation changes in one change block, as many as the budget allows
    // (applyFrame does so when it ends; the drawing step also on passes without a frame): USD
    // recomposes per change block, and each changed prim costs a walk of its parent's cached
    // children (the whole pool) down to it, as far as the prims composed since it was. So one
    // block per prim would make a frame of new elements quadratic, and all of a large turnover
    // at once would hold the application thread for seconds. An element is shown, and its
    // held-back values written, once its activation is authored.
    // `share`: of the budget (a pass whose frame took its time leaves the activations less).
    void authorActivations(double share = 1.0);
    bool activationsQueued() const { return !_activations.empty(); }
    // The time one authoring pass aims at, and the most changes it authors.
    void setActivationBudget(std::chrono::microseconds budget, size_t maxPerPass = 1 << 20);

    // Makes pool prims that the pools' configured sizes still owe (prepareCache makes the first
    // kPoolPrimsMadeAtOnce of a pool), a batch at a time until `until` has passed; true while
    // some are still owed.
    bool makeOwedPoolPrims(std::chrono::steady_clock::time_point until);
    static constexpr int kPoolPrimsMadeAtOnce = 4096;
    // New elements a frame applied over several passes makes ahead of those shown.
    static constexpr size_t kMostShowsWaiting = 1024;

    // One-shot commands on "/World": "qv:state" (int) and "qv:speed" (float), reset to 0.
    int getSceneState();
    float getSceneSpeed();
    // The same commands, left in place until they have reached the simulator; then reset (the
    // speed only while it still holds the value that was sent).
    int peekSceneState();
    float peekSceneSpeed();
    void resetSceneState();
    void resetSceneSpeed(float sent);

    // Read access for diagnostics and tests.
    const std::map<std::string, usdrt::UsdPrim>& allPrims() const { return _allPrims; }
    const std::map<std::string, PrimVersion::Ptr>& allPrimVersions() const {
        return _allPrimVersions;
    }
    const DelayedUpdates::Map& delayedUpdates() const { return _delayedUpdates.pending(); }
    PrimCacheType::Ptr cacheFor(const std::string& populationPath) const {
        return _pools.find(populationPath);
    }
    // Elements with a fault reported and remembered, so not reported again.
    size_t faultyElementCount() const { return _faults.size(); }
    size_t faultCount() const { return _faults.faultCount(); }

  private:
    // getOrCreatePrim without the path inside: the element's own prim.
    bool getOrCreateElement(const std::string& primPath, const std::string& populationPath,
                            usdrt::UsdPrim& prim, int frameNum, bool& created);
    // With a path inside, replaces the element's prim by the prim below it; false (said once)
    // when there is none.
    bool findInside(const std::string& primPath, const std::string& pathInsidePrim,
                    usdrt::UsdPrim& prim, int frameNum);
    void selectVariant(const usdrt::UsdPrim& prim, const std::string& variantSet,
                       const std::string& variant);
    // The session root is on the stage and active: pool prims can be used and made.
    bool poolsReachable() const;
    // True when the prim is on the stage. A handle that has lost it (a USD prim handle dies when
    // an ancestor is deactivated, and stays dead) is looked up again by its path.
    bool reacquire(usdrt::UsdPrim& prim) const;
    // A prim from the pool for a new element; invalid (and said once) while the session root is
    // inactive. A pool prim that is gone from the stage is replaced by a new one.
    usdrt::UsdPrim takeFromPool(const PrimCacheType::Ptr& pool, const std::string& populationPath);
    // Puts a retired element's prim back into its pool, inactive; parks it while the session
    // root is inactive. A prim gone from the stage is replaced in the pool.
    void returnToPool(usdrt::UsdPrim prim, const PrimCacheType::Ptr& pool);
    // Puts the parked prims back into their pools, once the session root is active again.
    void returnParkedPrims();
    // Begins a frame: a session root that is gone is made again (everything of the session went
    // with it, and is forgotten), then parked prims are put back.
    void startFrame();
    void forgetSession();
    // Activates or deactivates an element's prim on the USD stage: at once, or, while a frame is
    // applied, with the frame's other activations when it ends.
    // Returns the change's stamp when it is queued, 0 when it is authored at once.
    uint64_t setActive(const usdrt::UsdPrim& prim, bool active);
    // False when the element's parent prim is not on the stage, so neither is the element's:
    // a new element of a population whose path names no prim needs no lookup, which parses and
    // interns its path in the library (thousands of them in a turnover). Remembered for one
    // parent while a frame is applied, until the updater makes a prim.
    bool parentOnStage(const usdrt::UsdStageRefPtr& runtimeStage, std::string_view primPath);
    // Whether the recorded element's prim waits for its activation to be authored.
    bool awaitingActivation(std::string_view primPath);
    // The write of the public overload; a missing attribute is reported per population and
    // attribute. `element` empty: the prim's own path names the element.
    // `handles`, if given, are the prim's attributes as earlier writes left them, and the caller
    // has just found the prim valid.
    void applyOperation(const usdrt::UsdPrim& prim, std::string_view attribute,
                        std::string_view value, std::string_view element,
                        std::string_view population, std::string_view pathInsidePrim,
                        AttributeHandles* handles = nullptr);

    // The element index, built first if it is not.
    ElementIndex& elementIndex() {
        if (!_elementIndex.built()) {
            _elementIndex.rebuild(_allPrims, _allPrimVersions);
        }
        return _elementIndex;
    }
    // The recorded entries of the element; null when it has none.
    ElementIndex::Entries* findElement(std::string_view primPath) {
        return elementIndex().find(primPath);
    }
    // The entries of a recorded element of a population, refreshed for the frame, while its
    // prim handle is good; null otherwise (then the caller takes the long way). `population` as
    // for refreshRecord.
    ElementIndex::Entries* knownElement(std::string_view primPath, std::string_view populationPath,
                                        int frameNum, const std::string* population = nullptr);
    // Refreshes the element's version record for the frame, making one if it has none.
    // `population`, when the caller has it, is `populationPath` as kept in _populationNames: a
    // record already found to hold that population then only takes the frame number, without
    // its text being read (every element is refreshed every frame).
    void refreshRecord(ElementIndex::Entries& entries, std::string_view primPath, int frameNum,
                       std::string_view populationPath, const std::string* population = nullptr);
    // The population name as kept for refreshRecord.
    const std::string* populationName(std::string_view populationPath);
    // Drops the element's index entry.
    void forgetElement(std::string_view primPath) { elementIndex().forget(primPath); }

    OmniverseConnectorPtr _connector;
    PrimPools _pools;
    std::map<std::string, PrimVersion::Ptr> _allPrimVersions;
    std::map<std::string, usdrt::UsdPrim> _allPrims;
    DelayedUpdates _delayedUpdates;
    // Said once per outage: the session root is inactive, new pooled elements are skipped.
    bool _poolOutageLogged = false;
    // An outage skipped new elements or pools: once it ends, a full frame has to bring them.
    bool _missedDuringOutage = false;
    ElementFaults _faults;
    PopulationFaultReports _populationFaults;
    int _frameNum = 0;  // of the item being applied, for the fault memory
    ElementIndex _elementIndex;
    // The texts of the item being applied (see applyFrame).
    struct ItemTexts {
        std::string primPath;
        std::string pathInsidePrim;
        std::string populationPath;
        std::string attribute;
        std::string value;
    };

    LastAttributeToken _lastAttributeToken;
    // The path below an element last found to be prim path text (see findInside).
    std::string _lastGoodInside;
    // Every population name items have named; kept for the session (populations are few).
    std::set<std::string, std::less<>> _populationNames;
    ItemTexts _itemTexts;
    // The session root's state, read once while applyFrame runs; Unknown otherwise.
    enum class RootState { Unknown, Reachable, Unreachable };
    RootState _frameRootState = RootState::Unknown;
    struct ParentMemo {
        std::string parent;  // empty: none remembered
        bool onStage = false;
    };
    ParentMemo _parentMemo;
    // While applyFrame runs, activation changes are queued; the queue is authored in order, a
    // budget's worth at a time.
    ActivationQueue _activations;
    TypedValueWriter _valueWriter;
};

using OmniverseSceneUpdaterPtr = OmniverseSceneUpdater::Ptr;

}  // namespace QuorvelOmniverseConnector
