#include <quorvel/connector/ActivationQueue.h>

#include <algorithm>

namespace QuorvelOmniverseConnector {

void ActivationQueue::clear() {
    _changes.clear();
    _queuedPaths.clear();
}

void ActivationQueue::setBudget(std::chrono::microseconds budget, size_t maxPerPass) {
    _budget = budget;
    _maxPerPass = std::max<size_t>(maxPerPass, 1);
    _batch = std::min(_batch, _maxPerPass);
}

void ActivationQueue::authorBatch(const UsdStageRefPtr& stage) {
    const size_t count = std::min(_changes.size(), _batch);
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
            const auto queued = _queuedPaths.find(path);
            if (queued != _queuedPaths.end() && --queued->second <= 0) {
                _queuedPaths.erase(queued);
            }
            _changes.pop_front();
        }
    }
    // The next batch is sized by what this one cost, so that a pass keeps to the budget whatever
    // the library's cost per change (it grows with the prims under the root).
    const double spent = std::max<double>(
        1.0, static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - began)
                                     .count()));
    const double fit = static_cast<double>(count) * static_cast<double>(_budget.count()) / spent;
    _batch =
        std::clamp<size_t>(static_cast<size_t>(fit), std::min(kMinBatch, _maxPerPass), _maxPerPass);
}

}  // namespace QuorvelOmniverseConnector
