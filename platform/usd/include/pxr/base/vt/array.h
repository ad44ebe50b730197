// VtArray: the array value type of attributes ("float[]", "token[]"), a vector of its elements.
// Plain value type for any thread; element access is unchecked.
#pragma once

#include <initializer_list>
#include <vector>

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

template <typename T>
class VtArray : public std::vector<T> {
  public:
    using std::vector<T>::vector;
    VtArray() = default;
    VtArray(std::initializer_list<T> values) : std::vector<T>(values) {}
    const T* cdata() const { return this->data(); }
};

PXR_NAMESPACE_CLOSE_SCOPE
