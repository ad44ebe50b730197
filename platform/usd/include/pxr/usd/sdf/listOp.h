// SdfListOp: a list-editing opinion (an explicit list, or items prepended to weaker opinions), as
// prims hold their references; SdfReferenceListOp is the one for references. Plain value type.
#pragma once

#include <vector>

#include <pxr/pxr.h>
#include <pxr/usd/sdf/reference.h>

PXR_NAMESPACE_OPEN_SCOPE

template <typename T>
class SdfListOp {
  public:
    using ItemVector = std::vector<T>;

    static SdfListOp CreateExplicit(const ItemVector& items = ItemVector()) {
        SdfListOp op;
        op.SetExplicitItems(items);
        return op;
    }

    bool HasKeys() const { return _isExplicit || !_prepended.empty(); }
    bool IsExplicit() const { return _isExplicit; }
    const ItemVector& GetExplicitItems() const { return _explicit; }
    const ItemVector& GetPrependedItems() const { return _prepended; }
    // The list these opinions make on their own.
    ItemVector GetAppliedItems() const { return _isExplicit ? _explicit : _prepended; }

    void SetExplicitItems(const ItemVector& items) {
        _isExplicit = true;
        _explicit = items;
        _prepended.clear();
    }
    void SetPrependedItems(const ItemVector& items) {
        _isExplicit = false;
        _explicit.clear();
        _prepended = items;
    }
    void Clear() { *this = SdfListOp(); }

    bool operator==(const SdfListOp& other) const {
        return _isExplicit == other._isExplicit && _explicit == other._explicit &&
               _prepended == other._prepended;
    }
    bool operator!=(const SdfListOp& other) const { return !(*this == other); }

  private:
    bool _isExplicit = false;
    ItemVector _explicit;
    ItemVector _prepended;
};

using SdfReferenceListOp = SdfListOp<SdfReference>;

PXR_NAMESPACE_CLOSE_SCOPE
