// ElementIndex: every recorded element's entries in the scene updater's prim and version maps, by
// element path, found in frame order without hashing. Application thread only; never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <quorvel/connector/AttributeHandles.h>
#include <quorvel/connector/PrimVersion.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

// Frames reach thousands of elements each; reading on through records in frame order replaces two
// ordered-map walks that compare the paths' long shared prefix a dozen times. Holds exactly the
// keys of the prim map. A copy starts unbuilt and is rebuilt from its own maps when first used:
// the original's iterators are not the copy's.
class ElementIndex {
  public:
    using PrimMap = std::map<std::string, usdrt::UsdPrim>;
    using VersionMap = std::map<std::string, PrimVersion::Ptr>;

    struct Entries {
        PrimMap::iterator prim;
        VersionMap::iterator version;  // end(): none
        // The version record last refreshed through this entry, and the population name (as the
        // updater keeps it) it was then found to hold; null: not known.
        const PrimVersion* checked = nullptr;
        const std::string* population = nullptr;
        AttributeHandles attributes = AttributeHandles();
        // The stamp of the activation change that shows the element's prim (see
        // ActivationQueue); its values wait until that is settled. 0: none queued.
        uint64_t shownAfter = 0;
    };

    ElementIndex() = default;
    ElementIndex(const ElementIndex&) : _built(false) {}
    ElementIndex& operator=(const ElementIndex&) {
        clear();
        _built = false;
        return *this;
    }

    // Records the element's entries, under a copy of its path in the key store.
    void record(std::string_view primPath, const Entries& recorded);
    // Drops the element; its record and key bytes stay unused until the index is rebuilt, which
    // it asks for (built() false) once they outweigh the ones in use.
    void forget(std::string_view primPath);
    void clear();
    // False when the index has to be rebuilt before it is used.
    bool built() const { return _built; }
    // Records the live elements again, in their order, then every element of `prims` that has no
    // record (a copied index has none).
    void rebuild(PrimMap& prims, VersionMap& versions);

    // The element's entries, null when it has none. They move when an element is recorded.
    Entries* find(std::string_view primPath) {
        if (_found != kNone) {
            // The next record first: frames list elements in the order they were recorded.
            for (const size_t candidate : {_found + 1, _found}) {
                if (candidate < _records.size() && _records[candidate].live &&
                    _records[candidate].key == primPath) {
                    _found = candidate;
                    fetchAhead(candidate + kFetchAhead);
                    return &_records[candidate].entries;
                }
            }
        }
        const auto position = _positions.find(primPath);
        if (position == _positions.end()) {
            return nullptr;
        }
        _found = position->second;
        return &_records[_found].entries;
    }

  private:
    // An element's entries under a view of its key; `live` false once it is forgotten.
    struct Record {
        std::string_view key;
        Entries entries;
        bool live = true;
    };

    // Asks memory now for what the drawing step will read of the record that many on: its map
    // entries and version record, scattered over the heap.
    void fetchAhead(size_t index) const {
        if (index >= _records.size() || !_records[index].live) {
            return;
        }
        const Entries& ahead = _records[index].entries;
        __builtin_prefetch(&ahead.prim->second);
        if (ahead.checked) {  // then its version entry is in the map
            __builtin_prefetch(&ahead.version->second);
            __builtin_prefetch(ahead.checked);
        }
    }

    static constexpr size_t kFetchAhead = 4;
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // Records in the order elements were recorded, which is about the order frames list them: a
    // lookup first tries the record after the one found last, then that one (the element's other
    // items), reading on through the records and keys instead of hashing the path and probing a
    // table slot somewhere, which at thousands of elements are cache misses each.
    std::vector<Record> _records;
    size_t _found = kNone;
    // Where each live element's record is; open addressing, one slot group per lookup.
    boost::unordered_flat_map<std::string_view, size_t, boost::hash<std::string_view>> _positions;
    bool _built = true;
    // The keys' texts, copied one after the other in the order elements are recorded.
    std::vector<std::unique_ptr<char[]>> _keyBlocks;
    char* _blockNext = nullptr;
    size_t _blockLeft = 0;
    size_t _liveBytes = 0;
    size_t _deadBytes = 0;
};

}  // namespace QuorvelOmniverseConnector
