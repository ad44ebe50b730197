// SdfHandle: a handle to a spec in a layer (prim or attribute); null when there is none. Plain
// value type; use it on the authoring thread that made it.
#pragma once

#include <memory>

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

template <typename T>
class SdfHandle {
  public:
    SdfHandle() = default;
    explicit SdfHandle(std::shared_ptr<T> spec) : _spec(std::move(spec)) {}

    T* operator->() const { return _spec.get(); }
    T& operator*() const { return *_spec; }
    explicit operator bool() const { return static_cast<bool>(_spec); }
    bool operator!() const { return !_spec; }

  private:
    std::shared_ptr<T> _spec;
};

PXR_NAMESPACE_CLOSE_SCOPE
