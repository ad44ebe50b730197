// ListedIds: the relative ids one population lists in a frame, as a flat hash set over the
// document's own text. One per thread (forThread); a non-string id throws as reading a JSON tree
// would, before anything is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <quorvel/connector/FrameContent.h>

namespace QuorvelOmniverseConnector {

// Frames list thousands of ids, mostly the same ones as last time: building the set must not
// allocate per id, and looking up every stored id must be cheap.
class ListedIds {
  public:
    static ListedIds& forThread();

    // Takes every non-empty, non-static id.
    void assign(const FrameContent::Field* begin, const FrameContent::Field* end,
                std::string_view idTexts);
    size_t size() const { return _entries.size(); }

    // Whether the id is listed; a listed id is marked as seen.
    bool see(std::string_view id) {
        const uint32_t slot = find(id);
        if (slot == 0) {
            return false;
        }
        _entries[slot - 1].seen = true;
        return true;
    }

    // Gives back the memory one outsized id list made these lists grow to.
    bool trim(size_t keepBytes);

    template <typename Visit>
    void forEachUnseen(Visit visit) const {
        for (const Entry& entry : _entries) {
            if (!entry.seen) {
                visit(entry.id);
            }
        }
    }

    // An absolute prim path, not an id relative to the population.
    static bool isStaticId(std::string_view id) { return !id.empty() && id.front() == '/'; }

  private:
    struct Entry {
        std::string_view id;
        bool seen;
    };

    // The id's slot (1 + its entry index), or the empty slot (0) where it belongs; the table is
    // at most half full, so probing ends quickly.
    uint32_t& find(std::string_view id) {
        const size_t mask = _slots.size() - 1;
        size_t index = std::hash<std::string_view>()(id) & mask;
        while (_slots[index] != 0 && _entries[_slots[index] - 1].id != id) {
            index = (index + 1) & mask;
        }
        return _slots[index];
    }

    std::vector<uint32_t> _slots;
    std::vector<Entry> _entries;  // in document order
};

}  // namespace QuorvelOmniverseConnector
