#include <quorvel/connector/ActivationQueue.h>

#include <algorithm>

namespace QuorvelOmniverseConnector {

uint64_t ActivationQueue::push(std::string path, bool active) {
    const auto last = _lastQueued.find(path);
    uint64_t previous = 0;
    if (last != _lastQueued.end()) {
        Change& queued = at(last->second);
        if (queued.active != active) {
            queued.live = false;
            _showsQueued -= queued.active ? 1 : 0;
            // The prim is now as it was before that change: as its earlier queued change leaves
            // it, or as authored.
            if (queued.previous != 0 && !settled(queued.previous) && at(queued.previous).live) {
                last->second = queued.previous;
                return queued.previous;
            }
            _lastQueued.erase(last);
            return 0;
        }
        previous = last->second;
    }
    const uint64_t stamp = ++_pushed;
    _showsQueued += active ? 1 : 0;
    _lastQueued[path] = stamp;
    _changes.push_back(Change{std::move(path), active, true, previous});
    return stamp;
}

void ActivationQueue::clear() {
    _changes.clear();
    _lastQueued.clear();
    _authored = _pushed;
    _showsQueued = 0;
}

void ActivationQueue::setBudget(std::chrono::microseconds budget, size_t maxPerPass) {
    _budget = budget;
    _maxPerPass = std::max<size_t>(maxPerPass, 1);
}

void ActivationQueue::authorBatch(const UsdStageRefPtr& stage, double share) {
    const double budget = static_cast<double>(_budget.count()) * std::clamp(share, 0.0, 1.0);
    const size_t least = std::min(kMinBatch, _maxPerPass);
    size_t planned = 0;
    double plannedCost = 0.0;
    while (planned < _changes.size() && planned < _maxPerPass) {
        const double cost = costOf(_changes[planned]);
        if (planned >= least && plannedCost + cost > budget) {
            break;
        }
        plannedCost += cost;
        ++planned;
    }
    // Authored in up to four change blocks, the clock read between them: a change's cost
    // depends on how long ago the library last composed its prim, which no estimate knows, so
    // a batch can cost several times what it was sized for. The pass then stops after a block.
    const size_t perBlock = std::max(least, (planned + 3) / 4);
    const auto began = std::chrono::steady_clock::now();
    const auto elapsed = [&began] {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - began)
                                       .count());
    };
    size_t count = 0;
    size_t activations = 0;
    size_t cancelled = 0;
    double predicted = 0.0;
    while (count < planned && (count == 0 || elapsed() < budget)) {
        // Inside the block the stage still answers lookups as it stood before it.
        SdfChangeBlock block;
        for (const size_t end = std::min(planned, count + perBlock); count < end; ++count) {
            const Change& change = _changes.front();
            const uint64_t stamp = _authored + 1;
            predicted += costOf(change);
            if (change.live) {
                _showsQueued -= change.active ? 1 : 0;
                activations += change.active ? 1 : 0;
                pxr::UsdPrim prim = stage->GetPrimAtPath(SdfPath(change.path));
                if (prim.IsValid()) {
                    prim.SetActive(change.active);  // in order: a prim's changes keep theirs
                }
                const auto last = _lastQueued.find(change.path);
                if (last != _lastQueued.end() && last->second == stamp) {
                    _lastQueued.erase(last);
                }
            } else {
                ++cancelled;
            }
            _changes.pop_front();
            ++_authored;
        }
    }
    // The library's cost per change grows with the prims under the root: the next batch is
    // sized by what this one cost.
    const double spent = std::max(1.0, elapsed());
    if (count == cancelled) {
        return;
    }
    const size_t deactivations = count - cancelled - activations;
    // A cheap batch (prims gone from the stage cost nothing) lowers an estimate a step at a
    // time, so that the next batch cannot be many times what the budget holds.
    const auto learn = [](double& estimate, double measured) {
        estimate = std::max(measured, estimate / 4.0);
    };
    if (deactivations == 0) {
        learn(_activationCost, spent / static_cast<double>(activations));
    } else if (activations == 0) {
        const double measured = spent / static_cast<double>(deactivations);
        if (_deactivationCost == 0.0) {
            _deactivationCost = measured;
        }
        learn(_deactivationCost, measured);
    } else {
        const double scale = spent / predicted;
        if (_deactivationCost == 0.0) {
            _deactivationCost = _activationCost;
        }
        learn(_activationCost, _activationCost * scale);
        learn(_deactivationCost, _deactivationCost * scale);
    }
}

}  // namespace QuorvelOmniverseConnector
