// OmniverseSceneUpdater: applies a frame's items to the stage: prim pools, element lifecycle,
// typed attribute writes, variants, deferred writes and the world settings. Application thread
// only; failures are false results and log lines, value texts that do not convert raise the
// standard conversion errors (std::invalid_argument / std::out_of_range).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <quorvel/connector/ElementFaults.h>
#include <quorvel/connector/FaultTally.h>
#include <quorvel/connector/FrameQueueItem.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/PopulationInfo.h>
#include <quorvel/connector/PrimCache.h>
#include <quorvel/connector/TypedValueWriter.h>
#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

class OmniverseSceneUpdater {
  public:
    using Ptr = std::shared_ptr<OmniverseSceneUpdater>;
    using PrimCacheType = PrimCache<usdrt::UsdPrim, SdfReference>;

    // When an element was last created or found, and which population's pool its prim is from.
    struct PrimVersion {
        using Ptr = std::shared_ptr<PrimVersion>;
        static Ptr makePtr(const PrimVersion& version) {
            return std::make_shared<PrimVersion>(version);
        }
        PrimVersion(int frameNum, std::string populationPath)
            : frameNum(frameNum), populationPath(std::move(populationPath)) {}

        int frameNum;
        std::string populationPath;
    };

    // An attribute write (or a variant selection below the element's prim) held back until the
    // element's prim has been shown for one frame.
    struct DelayedUpdate {
        using Ptr = std::shared_ptr<DelayedUpdate>;
        static Ptr makePtr(const DelayedUpdate& update) {
            return std::make_shared<DelayedUpdate>(update);
        }
        DelayedUpdate(std::string name, std::string value, std::string pathInsidePrim = "",
                      bool variant = false)
            : name(std::move(name)),
              value(std::move(value)),
              pathInsidePrim(std::move(pathInsidePrim)),
              variant(variant) {}

        std::string name;   // the attribute, or the variant set
        std::string value;  // the value text, or the variant
        // The item's target below the element's prim, so the write lands where the item said.
        std::string pathInsidePrim;
        bool variant;
    };
    using DelayedUpdateList = std::vector<DelayedUpdate::Ptr>;

    static Ptr makePtr(OmniverseConnectorPtr connector) {
        return std::make_shared<OmniverseSceneUpdater>(std::move(connector));
    }

    explicit OmniverseSceneUpdater(OmniverseConnectorPtr connector);

    // Makes and fills a pool for every population that has none; true when one was made.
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
    // put back, inactive, once it is active again.
    void postDelayedUpdates();
    // True once, when the session root is back after an outage in which items were skipped or
    // pools were not made, or after it was made again: the caller makes the pools and asks for
    // a full frame.
    bool takeOutageEnded();

    // Drops every pending deferred value unwritten (a full frame rewrites everything).
    void clearDelayedUpdates();

    // Authors queued activation changes in one change block, as many as the budget allows
    // (applyFrame does so when it ends; the drawing step also on passes without a frame): USD
    // recomposes a changed prim's parent, whose children are the whole pool, so one
    // recomposition per prim would make a frame of new elements quadratic, and all of a large
    // turnover at once would hold the application thread for seconds. An element is shown, and
    // its held-back values written, once its activation is authored.
    void authorActivations();
    bool activationsQueued() const { return !_activations.empty(); }
    // The time one authoring pass aims at, and the most changes it authors.
    void setActivationBudget(std::chrono::microseconds budget, size_t maxPerPass = 1 << 20);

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
    const std::map<std::string, std::shared_ptr<DelayedUpdateList>>& delayedUpdates() const {
        return _delayedUpdates;
    }
    PrimCacheType::Ptr cacheFor(const std::string& populationPath) const;
    // Elements with a fault reported and remembered, so not reported again.
    size_t faultyElementCount() const { return _faults.size(); }
    size_t faultCount() const { return _faults.faultCount(); }

  private:
    // A prim's attributes as they were last written: a moving element writes the same few
    // every frame, and looking each up by name every time adds up. Used while valid.
    struct AttributeHandles {
        // The world matrix "position" writes; see TypedValueWriter::writePosition.
        usdrt::UsdAttribute worldMatrix = usdrt::UsdAttribute();
        // The attribute named `name`, the last other one written.
        usdrt::TfToken name = usdrt::TfToken();
        usdrt::UsdAttribute attribute = usdrt::UsdAttribute();
    };

    // Every recorded element's entries in _allPrims and _allPrimVersions, by element path.
    // Frames reach thousands of elements each; reading on through records in frame order
    // replaces two ordered-map walks that compare the paths' long shared prefix a dozen times.
    // Holds exactly the keys of _allPrims. A copy starts unbuilt and is rebuilt from its own
    // maps when first used: the original's iterators are not the copy's.
    struct ElementIndex {
        struct Entries {
            std::map<std::string, usdrt::UsdPrim>::iterator prim;
            std::map<std::string, PrimVersion::Ptr>::iterator version;  // end(): none
            // The version record last refreshed through this entry, and the population name
            // (from _populationNames) it was then found to hold; null: not known.
            const PrimVersion* checked = nullptr;
            const std::string* population = nullptr;
            AttributeHandles attributes = AttributeHandles();
        };

        ElementIndex() = default;
        ElementIndex(const ElementIndex&) : built(false) {}
        ElementIndex& operator=(const ElementIndex&) {
            clear();
            built = false;
            return *this;
        }

        // Records the element's entries, under a copy of its path in the key store.
        void record(std::string_view primPath, const Entries& recorded);
        // Drops the element; its record and key bytes stay unused until the index is rebuilt,
        // which it asks for (built false) once they outweigh the ones in use.
        void forget(std::string_view primPath);
        void clear();
        // The element's entries, null when it has none. They move when an element is recorded.
        Entries* find(std::string_view primPath);

        // An element's entries under a view of its key; `live` false once it is forgotten.
        struct Record {
            std::string_view key;
            Entries entries;
            bool live = true;
        };
        // Records in the order elements were recorded, which is about the order frames list
        // them: a lookup first tries the record after the one found last, then that one (the
        // element's other items), reading on through the records and keys instead of hashing the
        // path and probing a table slot somewhere, which at thousands of elements are cache misses
        // each.
        std::vector<Record> records;
        // Asks memory now for what the drawing step will read of the record that many on: its
        // map entries and version record, scattered over the heap.
        void fetchAhead(size_t index) const;
        static constexpr size_t kFetchAhead = 4;
        static constexpr size_t kNone = static_cast<size_t>(-1);
        size_t found = kNone;
        // Where each live element's record is; open addressing, one slot group per lookup.
        boost::unordered_flat_map<std::string_view, size_t, boost::hash<std::string_view>>
            positions;
        bool built = true;
        // The keys' texts, copied one after the other in the order elements are recorded.
        std::vector<std::unique_ptr<char[]>> keyBlocks;
        char* blockNext = nullptr;
        size_t blockLeft = 0;
        size_t liveBytes = 0;
        size_t deadBytes = 0;
    };

    // The token of the attribute last written: frames name the same few attributes over and
    // over, and interning a name per write adds up.
    struct NameMemo {
        std::string attribute;
        usdrt::TfToken name;
    };

    // A pool prim retired while the session root was inactive: it cannot be deactivated then.
    struct ParkedPrim {
        usdrt::UsdPrim prim;
        PrimCacheType::Ptr pool;
    };

    // getOrCreatePrim without the path inside: the element's own prim.
    bool getOrCreateElement(const std::string& primPath, const std::string& populationPath,
                            usdrt::UsdPrim& prim, int frameNum, bool& created);
    // With a path inside, replaces the element's prim by the prim below it; false (said once)
    // when there is none.
    bool findInside(const std::string& primPath, const std::string& pathInsidePrim,
                    usdrt::UsdPrim& prim, int frameNum);
    // Holds the update back when the element was just created or has updates waiting already;
    // false when it is to be applied now.
    bool defer(const std::string& primPath, bool created, DelayedUpdate update);
    void selectVariant(const usdrt::UsdPrim& prim, const std::string& variantSet,
                       const std::string& variant);
    // Said once per population, then with a count at every power of ten.
    void reportMissingAttribute(const usdrt::UsdPrim& prim, std::string_view attribute,
                                std::string_view element, std::string_view population,
                                std::string_view pathInsidePrim);
    void reportBadElementPath(std::string_view primPath, std::string_view population);
    // The session root is on the stage and active: pool prims can be used and made.
    bool poolsReachable() const;
    // True when the prim is on the stage. A handle that has lost it (a USD prim handle dies when
    // an ancestor is deactivated, and stays dead) is looked up again by its path.
    bool refind(usdrt::UsdPrim& prim) const;
    // The attribute of that name authored on the prim's USD prim since the prim was brought into
    // the runtime stage, now made in the runtime stage; invalid when the USD prim has none.
    usdrt::UsdAttribute bringInAttribute(const usdrt::UsdPrim& prim,
                                         const usdrt::TfToken& name) const;
    // A prim from the pool for a new element; invalid (and said once) while the session root is
    // inactive. A pool prim that is gone from the stage is replaced by a new one.
    usdrt::UsdPrim takeFromPool(const PrimCacheType::Ptr& pool, const std::string& populationPath);
    // Puts a retired element's prim back into its pool, inactive; parks it while the session
    // root is inactive. A prim gone from the stage is replaced in the pool.
    void returnToPool(usdrt::UsdPrim prim, const PrimCacheType::Ptr& pool);
    // Puts the parked prims back, once the session root is active again.
    void settleParkedPrims();
    // Begins a frame: a session root that is gone is made again (everything of the session went
    // with it, and is forgotten), then parked prims are put back.
    void startFrame();
    void forgetSession();
    // Activates or deactivates an element's prim on the USD stage: at once, or, while a frame is
    // applied, with the frame's other activations when it ends.
    void setActive(const usdrt::UsdPrim& prim, bool active);
    // Whether the prim has activation changes waiting to be authored.
    bool activationQueued(const usdrt::UsdPrim& prim) const;
    // The write of the public overload; a missing attribute is reported per population and
    // attribute. `element` empty: the prim's own path names the element.
    // `handles`, if given, are the prim's attributes as earlier writes left them, and the caller
    // has just found the prim valid.
    void applyOperation(const usdrt::UsdPrim& prim, std::string_view attribute,
                        std::string_view value, std::string_view element,
                        std::string_view population, std::string_view pathInsidePrim,
                        AttributeHandles* handles = nullptr);

    // The element index, built first if it is not.
    ElementIndex& elementIndex();
    // The recorded entries of the element; null when it has none.
    ElementIndex::Entries* findElement(std::string_view primPath);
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
    void forgetElement(std::string_view primPath);

    OmniverseConnectorPtr _connector;
    std::map<std::string, PrimCacheType::Ptr> _cache;
    std::map<std::string, PrimVersion::Ptr> _allPrimVersions;
    std::map<std::string, usdrt::UsdPrim> _allPrims;
    std::map<std::string, std::shared_ptr<DelayedUpdateList>> _delayedUpdates;
    std::vector<ParkedPrim> _parkedPrims;
    // Said once per outage: the session root is inactive, new pooled elements are skipped.
    bool _poolOutageLogged = false;
    // An outage skipped new elements or pools: once it ends, a full frame has to bring them.
    bool _missedDuringOutage = false;
    ElementFaults _faults;
    FaultTally _missingAttributes;
    FaultTally _badElementPaths;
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

    NameMemo _nameMemo;
    // The path below an element last found to be prim path text (see findInside).
    std::string _lastGoodInside;
    // Every population name items have named; kept for the session (populations are few).
    std::set<std::string, std::less<>> _populationNames;
    ItemTexts _itemTexts;
    // The session root's state, read once while applyFrame runs; Unknown otherwise.
    enum class RootState { Unknown, Reachable, Unreachable };
    RootState _frameRootState = RootState::Unknown;
    // While applyFrame runs, activation changes are queued; the queue is authored in order, a
    // budget's worth at a time. Per prim path, its changes in the queue.
    bool _deferActivations = false;
    std::deque<std::pair<std::string, bool>> _activations;
    std::unordered_map<std::string, int> _queuedActivations;
    static constexpr size_t kMinActivationBatch = 16;
    std::chrono::microseconds _activationBudget{std::chrono::milliseconds(8)};
    size_t _maxActivationsPerPass = 1 << 20;
    size_t _activationBatch = 256;  // sized by what the last batch cost
    TypedValueWriter _valueWriter;
};

using OmniverseSceneUpdaterPtr = OmniverseSceneUpdater::Ptr;

}  // namespace QuorvelOmniverseConnector
