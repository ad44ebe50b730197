// ActivationQueue: element prims' activation changes held while a frame is applied, authored in
// order in change blocks of a time budget's worth. Application thread only; never fails (a prim
// no longer on the stage is passed over).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

// USD recomposes a changed prim's parent, whose children are the whole pool, so one
// recomposition per prim would make a frame of new elements quadratic, and all of a large
// turnover at once would hold the application thread for seconds.
class ActivationQueue {
  public:
    // From now on changes are queued (see holds), until authorBatch.
    void hold() { _holding = true; }
    // A change is to be queued rather than authored at once: a frame is applied, or changes are
    // waiting (a prim's changes are authored in the order they were made).
    bool holds() const { return _holding || !_changes.empty(); }
    // Queues the change; returns the stamp settled() takes for the prim to be as asked, 0
    // when it is so already. A change that undoes the prim's last queued one (a pool prim
    // retired and taken again before its hiding was authored) cancels it instead: neither
    // reaches the stage, which in a turnover spares most of the library's work.
    uint64_t push(std::string path, bool active);
    // Whether the change of that stamp, and every one queued before it, is authored (or
    // dropped). Changes are authored in order, so a number says it, without a lookup by path.
    bool settled(uint64_t stamp) const { return stamp <= _authored; }
    bool empty() const { return _changes.empty(); }
    // Prims waiting to be shown (live changes that show one).
    size_t showsQueued() const { return _showsQueued; }
    // Drops every waiting change (they count as settled); a frame being applied still holds.
    void clear();
    // Ends holding.
    void release() { _holding = false; }
    // Authors the changes at the head of the queue in one change block, as many as the costs
    // measured so far say fit the budget (`share` of it), and learns from what this batch cost.
    void authorBatch(const UsdStageRefPtr& stage, double share = 1.0);
    std::chrono::microseconds budget() const { return _budget; }
    // The time one authoring pass aims at, and the most changes it authors.
    void setBudget(std::chrono::microseconds budget, size_t maxPerPass);

  private:
    static constexpr size_t kMinBatch = 16;
    bool _holding = false;
    struct Change {
        std::string path;
        bool active;
        bool live;          // false once cancelled: passed over when its turn comes
        uint64_t previous;  // the prim's change queued before it, 0: none
    };
    // The queued change of that stamp; the front's stamp is _authored + 1.
    Change& at(uint64_t stamp) { return _changes[static_cast<size_t>(stamp - _authored - 1)]; }
    std::deque<Change> _changes;
    // Per prim path, the stamp of its last live change in the queue.
    std::unordered_map<std::string, uint64_t> _lastQueued;
    uint64_t _pushed = 0;  // stamp of the last change queued
    size_t _showsQueued = 0;
    uint64_t _authored = 0;  // stamp of the last change authored or dropped
    std::chrono::microseconds _budget{std::chrono::milliseconds(40)};
    size_t _maxPerPass = 1 << 20;
    // What one change cost the library lately, in microseconds, per kind: showing a prim
    // composes it and costs several times what hiding one does, so a batch sized by hiding
    // prims would overrun the budget once prims are shown again.
    // Hiding is taken to cost what showing does until it has been measured: its first batch
    // comes when thousands of shown prims make every change dear.
    double _activationCost = 100.0;
    // The estimate for a queued change: none for a cancelled one.
    double costOf(const Change& change) const {
        return !change.live                                ? 0.0
               : change.active || _deactivationCost == 0.0 ? _activationCost
                                                           : _deactivationCost;
    }
    double _deactivationCost = 0.0;  // 0: not measured yet
};

}  // namespace QuorvelOmniverseConnector
