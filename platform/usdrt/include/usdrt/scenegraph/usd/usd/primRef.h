// usdrt::Rt_PrimRef: the stand-in's counted reference to a prim's entry in the runtime store,
// held by its prim and attribute handles. The authoring thread only; it cannot fail.
#pragma once

#include <cstddef>
#include <utility>

namespace usdrt {

struct Rt_PrimData;

// What Rt_PrimRef counts: the prim entry's own count, first in the entry.
struct Rt_Counted {
    size_t refs = 0;
};

// Frees an entry whose last reference went.
void Rt_Destroy(Rt_Counted* entry) noexcept;

// The count is not atomic: handles belong to the authoring thread, and every write takes and
// drops one. Counting is inline; reaching the entry's contents needs the stand-in's sources.
class Rt_PrimRef {
  public:
    Rt_PrimRef() noexcept = default;
    explicit Rt_PrimRef(Rt_PrimData* data) noexcept;  // adds a reference
    Rt_PrimRef(const Rt_PrimRef& other) noexcept : _entry(other._entry) {
        if (_entry) {
            ++_entry->refs;
        }
    }
    Rt_PrimRef(Rt_PrimRef&& other) noexcept : _entry(other._entry) { other._entry = nullptr; }
    Rt_PrimRef& operator=(Rt_PrimRef other) noexcept {
        std::swap(_entry, other._entry);
        return *this;
    }
    ~Rt_PrimRef() {
        if (_entry && --_entry->refs == 0) {
            Rt_Destroy(_entry);
        }
    }

    Rt_PrimData* get() const noexcept;
    Rt_PrimData* operator->() const noexcept { return get(); }
    Rt_PrimData& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return _entry != nullptr; }
    bool operator==(const Rt_PrimRef& other) const noexcept { return _entry == other._entry; }
    bool operator!=(const Rt_PrimRef& other) const noexcept { return _entry != other._entry; }
    // References held, this one included; 0 for an empty one.
    size_t use_count() const noexcept { return _entry ? _entry->refs : 0; }

  private:
    Rt_Counted* _entry = nullptr;
};

}  // namespace usdrt
