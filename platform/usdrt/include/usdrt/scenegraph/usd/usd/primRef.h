// usdrt::Rt_PrimRef: the stand-in's counted reference to a prim's entry in the runtime store,
// held by its prim and attribute handles. The authoring thread only; it cannot fail.
#pragma once

#include <cstddef>
#include <utility>

namespace usdrt {

struct Rt_PrimData;

// The count is not atomic: handles belong to the authoring thread, and every write takes and
// drops one.
class Rt_PrimRef {
  public:
    Rt_PrimRef() noexcept = default;
    explicit Rt_PrimRef(Rt_PrimData* data) noexcept;  // adds a reference
    Rt_PrimRef(const Rt_PrimRef& other) noexcept;
    Rt_PrimRef(Rt_PrimRef&& other) noexcept : _data(other._data) { other._data = nullptr; }
    Rt_PrimRef& operator=(Rt_PrimRef other) noexcept {
        std::swap(_data, other._data);
        return *this;
    }
    ~Rt_PrimRef();

    Rt_PrimData* get() const noexcept { return _data; }
    Rt_PrimData* operator->() const noexcept { return _data; }
    Rt_PrimData& operator*() const noexcept { return *_data; }
    explicit operator bool() const noexcept { return _data != nullptr; }
    bool operator==(const Rt_PrimRef& other) const noexcept { return _data == other._data; }
    bool operator!=(const Rt_PrimRef& other) const noexcept { return _data != other._data; }
    // References held, this one included; 0 for an empty one.
    size_t use_count() const noexcept;

  private:
    Rt_PrimData* _data = nullptr;
};

}  // namespace usdrt
