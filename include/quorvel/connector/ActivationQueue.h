// ActivationQueue: element prims' activation changes held while a frame is applied, authored in
// order in change blocks of a time budget's worth. Application thread only; never fails (a prim
// no longer on the stage is passed over).
#pragma once

#include <chrono>
#include <cstddef>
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
    void push(std::string path, bool active) {
        ++_queuedPaths[path];
        _changes.emplace_back(std::move(path), active);
    }
    // Whether the prim has changes waiting to be authored.
    bool queued(const usdrt::UsdPrim& prim) const {
        return !_queuedPaths.empty() && _queuedPaths.count(prim.GetPath().GetString()) != 0;
    }
    bool empty() const { return _changes.empty(); }
    // Drops every waiting change; a frame being applied still holds.
    void clear();
    // Ends holding.
    void release() { _holding = false; }
    // Authors the changes at the head of the queue in one change block, as many as the last
    // batch's cost says fit the budget, and sizes the next batch by what this one cost.
    void authorBatch(const UsdStageRefPtr& stage);
    // The time one authoring pass aims at, and the most changes it authors.
    void setBudget(std::chrono::microseconds budget, size_t maxPerPass);

  private:
    static constexpr size_t kMinBatch = 16;
    bool _holding = false;
    std::deque<std::pair<std::string, bool>> _changes;
    // Per prim path, its changes in the queue.
    std::unordered_map<std::string, int> _queuedPaths;
    std::chrono::microseconds _budget{std::chrono::milliseconds(8)};
    size_t _maxPerPass = 1 << 20;
    size_t _batch = 256;  // sized by what the last batch cost
};

}  // namespace QuorvelOmniverseConnector
