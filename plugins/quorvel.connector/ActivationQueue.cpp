#include <quorvel/connector/ActivationQueue.h>

#include <algorithm>

namespace QuorvelOmniverseConnector {

void ActivationQueue::clear() {
    _changes.clear();
    _authored = _pushed;
}

void ActivationQueue::setBudget(std::chrono::microseconds budget, size_t maxPerPass) {
    _budget = budget;
    _maxPerPass = std::max<size_t>(maxPerPass, 1);
}

void ActivationQueue::authorBatch(const UsdStageRefPtr& stage) {
    const double budget = static_cast<double>(_budget.count());
    const size_t least = std::min(kMinBatch, _maxPerPass);
    size_t count = 0;
    size_t activations = 0;
    double predicted = 0.0;
    while (count < _changes.size() && count < _maxPerPass) {
        const bool active = _changes[count].second;
        const double cost = active ? _activationCost : _deactivationCost;
        if (count >= least && predicted + cost > budget) {
            break;
        }
        predicted += cost;
        activations += active ? 1 : 0;
        ++count;
    }
    const auto began = std::chrono::steady_clock::now();
    {
        // Inside the block the stage still answers lookups as it stood before it.
        SdfChangeBlock block;
        for (size_t i = 0; i < count; ++i) {
            const auto& [path, active] = _changes.front();
            pxr::UsdPrim prim = stage->GetPrimAtPath(SdfPath(path));
            if (prim.IsValid()) {
                prim.SetActive(active);  // in order: a prim retired and taken again ends active
            }
            _changes.pop_front();
            ++_authored;
        }
    }
    // The library's cost per change grows with the prims under the root: the next batch is
    // sized by what this one cost.
    const double spent = std::max<double>(
        1.0, static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - began)
                                     .count()));
    if (count == 0) {
        return;
    }
    const size_t deactivations = count - activations;
    // A cheap batch (prims gone from the stage cost nothing) lowers an estimate a step at a
    // time, so that the next batch cannot be many times what the budget holds.
    const auto learn = [](double& estimate, double measured) {
        estimate = std::max(measured, estimate / 4.0);
    };
    if (deactivations == 0) {
        learn(_activationCost, spent / static_cast<double>(count));
    } else if (activations == 0) {
        learn(_deactivationCost, spent / static_cast<double>(count));
    } else {
        const double scale = spent / predicted;
        learn(_activationCost, _activationCost * scale);
        learn(_deactivationCost, _deactivationCost * scale);
    }
}

}  // namespace QuorvelOmniverseConnector
