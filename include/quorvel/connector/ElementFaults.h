// ElementFaults: which faults (a prim that cannot be made, a missing attribute) were reported for
// which element, so each is logged once until it changes. Application thread only; never fails.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace QuorvelOmniverseConnector {

class ElementFaults {
  public:
    // Elements remembered at most. Past it, faults of further elements are not reported: a
    // model naming ever more faulty elements must not fill the memory, nor the log.
    static constexpr size_t kMaxElements = 100000;
    // Faults remembered per element at most, for the same reason: a model may name a new prim
    // below an element every frame. Past it, further faults of that element are not reported.
    static constexpr size_t kMaxFaultsPerElement = 16;

    // True when the fault is new for the element, so the caller logs it. The fault is remembered
    // with the frame; seen again, only the frame is refreshed.
    bool report(const std::string& element, const std::string& fault, int frameNum) {
        auto found = _elements.find(element);
        if (found == _elements.end()) {
            if (_elements.size() >= kMaxElements) {
                return false;
            }
            found = _elements.emplace(element, Entry{}).first;
        }
        Entry& entry = found->second;
        entry.frameNum = frameNum;
        if (entry.faults.size() >= kMaxFaultsPerElement) {
            return false;
        }
        return entry.faults.insert(fault).second;
    }

    // The fault is over (the prim or attribute is there now): should it come back, it is new.
    void resolve(const std::string& element, const std::string& fault) {
        if (_elements.empty()) {
            return;  // the usual case, on every write
        }
        const auto found = _elements.find(element);
        if (found == _elements.end()) {
            return;
        }
        std::unordered_set<std::string>& faults = found->second.faults;
        faults.erase(fault);
        if (faults.empty()) {
            _elements.erase(found);
        }
    }

    // The element is retired: whatever it had is forgotten.
    void forget(const std::string& element) {
        if (!_elements.empty()) {
            _elements.erase(element);
        }
    }

    // Forgets every element that frame `frameNum` did not mention (after a full frame, those are
    // gone from the model).
    void forgetAllBut(int frameNum) {
        for (auto it = _elements.begin(); it != _elements.end();) {
            it = it->second.frameNum == frameNum ? std::next(it) : _elements.erase(it);
        }
    }

    void clear() { _elements.clear(); }

    // Elements with a remembered fault.
    size_t size() const { return _elements.size(); }
    // Faults remembered, over all elements.
    size_t faultCount() const {
        size_t count = 0;
        for (const auto& element : _elements) {
            count += element.second.faults.size();
        }
        return count;
    }

  private:
    struct Entry {
        int frameNum = 0;
        std::unordered_set<std::string> faults;
    };

    std::unordered_map<std::string, Entry> _elements;
};

}  // namespace QuorvelOmniverseConnector
