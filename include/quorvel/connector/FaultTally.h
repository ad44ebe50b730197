// FaultTally: counts a fault that repeats across elements (an attribute no prim has, ids that are
// not prim names) per population and fault, and says when it is due to be reported. Application
// thread only; never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace QuorvelOmniverseConnector {

class FaultTally {
  public:
    // Pairs counted at most: faults name attributes from the simulator, and a model naming a new
    // one every frame must not fill the memory. Past it, new pairs are neither counted nor said.
    static constexpr size_t kMaxPairs = 4096;

    // Counts one occurrence; true when it is to be reported: the first of the pair, then every
    // time the count reaches the next power of ten. `count` is then the count so far.
    bool count(std::string_view population, std::string_view fault, uint64_t& count) {
        _key.assign(population);
        _key += '\n';  // cannot occur in a population path
        _key.append(fault);
        auto found = _counts.find(_key);
        if (found == _counts.end()) {
            if (_counts.size() >= kMaxPairs) {
                return false;
            }
            found = _counts.emplace(_key, Tally{}).first;
        }
        Tally& tally = found->second;
        count = ++tally.count;
        if (count < tally.nextReport) {
            return false;
        }
        tally.nextReport = count * 10;
        return true;
    }

    void clear() { _counts.clear(); }
    size_t size() const { return _counts.size(); }

  private:
    struct Tally {
        uint64_t count = 0;
        uint64_t nextReport = 1;
    };

    std::string _key;  // reused: a miss usually repeats on every element of every frame
    std::unordered_map<std::string, Tally> _counts;
};

}  // namespace QuorvelOmniverseConnector
