// Inside the library: the stage's prims by path text in one flat open-addressing table whose
// keys sit in one contiguous text arena, so a lookup stays in two compact arrays until it
// reaches the prim itself. Holds a handle to every prim of the stage. Authoring thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "primData.h"

PXR_NAMESPACE_OPEN_SCOPE

class Usd_PathIndex {
  public:
    Usd_PathIndex() : _slots(kMinimumCapacity) {}

    // The owning handle of the prim with that path; null when there is none.
    const Usd_PrimDataHandle* Find(std::string_view text) const {
        const size_t hash = std::hash<std::string_view>()(text);
        const size_t mask = _slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = _slots[i];
            if (!slot.data) {
                if (slot.offset != kTombstone) {
                    return nullptr;
                }
                continue;
            }
            if (slot.hash == static_cast<uint32_t>(hash) && KeyAt(slot.offset) == text) {
                return &slot.data;
            }
        }
    }

    void Insert(const Usd_PrimDataHandle& data) {
        if ((_used + 1) * 2 > _slots.size()) {
            Rebuild(_count * 2 + kMinimumCapacity);
        }
        Place(data, std::hash<std::string_view>()(data->path.GetString()));
    }

    void Erase(std::string_view text) {
        const size_t hash = std::hash<std::string_view>()(text);
        const size_t mask = _slots.size() - 1;
        for (size_t i = hash & mask; _slots[i].data || _slots[i].offset == kTombstone;
             i = (i + 1) & mask) {
            Slot& slot = _slots[i];
            if (slot.data && slot.hash == static_cast<uint32_t>(hash) &&
                KeyAt(slot.offset) == text) {
                // Counted before the reset: the text may belong to the prim being released.
                _liveBytes -= text.size() + sizeof(uint32_t);
                slot.offset = kTombstone;  // later probes continue past it
                slot.data.reset();
                --_count;
                return;
            }
        }
    }

    size_t Size() const { return _count; }

    template <typename F>
    void ForEach(F&& visit) const {
        for (const Slot& slot : _slots) {
            if (slot.data) {
                visit(slot.data.get());
            }
        }
    }

  private:
    static constexpr size_t kMinimumCapacity = 64;

    static constexpr uint32_t kTombstone = 0xffffffffu;

    // 24 bytes, so the table stays small enough to stay in cache.
    struct Slot {
        uint32_t hash = 0;        // low bits of the key's hash
        uint32_t offset = 0;      // key in the arena (its length, then its bytes); kTombstone
                                  // for an erased entry, which later probes continue past
        Usd_PrimDataHandle data;  // empty in a free or erased slot
    };

    std::string_view KeyAt(uint32_t offset) const {
        uint32_t length;
        std::memcpy(&length, _arena.data() + offset, sizeof(length));
        return std::string_view(_arena.data() + offset + sizeof(length), length);
    }

    void Place(const Usd_PrimDataHandle& data, size_t hash) {
        const std::string& text = data->path.GetString();
        const size_t mask = _slots.size() - 1;
        size_t i = hash & mask;
        while (_slots[i].data || _slots[i].offset == kTombstone) {
            i = (i + 1) & mask;
        }
        _slots[i] = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(_arena.size()), data};
        const uint32_t length = static_cast<uint32_t>(text.size());
        _arena.append(reinterpret_cast<const char*>(&length), sizeof(length));
        _arena.append(text);
        _liveBytes += text.size() + sizeof(length);
        ++_count;
        ++_used;
    }

    // New table without tombstones and a new arena without erased keys.
    void Rebuild(size_t minimum) {
        size_t capacity = kMinimumCapacity;
        while (capacity < minimum) {
            capacity *= 2;
        }
        std::vector<Slot> old(capacity);
        old.swap(_slots);
        std::string oldArena;
        oldArena.reserve(_liveBytes * 2);
        oldArena.swap(_arena);
        _count = _used = _liveBytes = 0;
        for (const Slot& slot : old) {
            if (slot.data) {
                Place(slot.data, std::hash<std::string_view>()(slot.data->path.GetString()));
            }
        }
    }

    std::vector<Slot> _slots;
    std::string _arena;
    size_t _count = 0;      // prims held
    size_t _used = 0;       // prims plus tombstones
    size_t _liveBytes = 0;  // arena bytes of the prims held
};

PXR_NAMESPACE_CLOSE_SCOPE
