// SdfReferencesProxy: edits a prim spec's reference list in its layer; here only its explicit
// items can be set. Authoring thread only; references to relative prim paths are refused.
#pragma once

#include <vector>

#include <pxr/pxr.h>
#include <pxr/usd/sdf/reference.h>
#include <pxr/usd/usd/common.h>

PXR_NAMESPACE_OPEN_SCOPE

class SdfReferencesProxy {
  public:
    // One list of the list op; assigning a list replaces the prim's references with it.
    class ListProxy {
      public:
        explicit ListProxy(Usd_PrimDataHandle prim) : _prim(std::move(prim)) {}
        ListProxy& operator=(const std::vector<SdfReference>& items);

      private:
        Usd_PrimDataHandle _prim;
    };

    explicit SdfReferencesProxy(Usd_PrimDataHandle prim) : _prim(std::move(prim)) {}
    ListProxy GetExplicitItems() const { return ListProxy(_prim); }

  private:
    Usd_PrimDataHandle _prim;
};

PXR_NAMESPACE_CLOSE_SCOPE
