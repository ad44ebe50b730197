// SdfChangeBlock: while one lives, the stage's response to layer edits waits until the last one
// ends. Authoring thread only; no failure modes. Follows the real class's scope semantics; the
// stand-in applies every edit at once anyway (it recomposes nothing), so it does nothing.
#pragma once

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

class SdfChangeBlock {
  public:
    SdfChangeBlock() {}
    ~SdfChangeBlock() {}
    SdfChangeBlock(const SdfChangeBlock&) = delete;
    SdfChangeBlock& operator=(const SdfChangeBlock&) = delete;
};

PXR_NAMESPACE_CLOSE_SCOPE
