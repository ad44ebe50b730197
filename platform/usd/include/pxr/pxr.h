// Namespace macros of the embedded USD stage library, spelled as USD-based code expects them.
// Compile-time only; no state, no failure modes.
#pragma once

#define PXR_NS pxr
#define PXR_NAMESPACE_OPEN_SCOPE namespace pxr {
#define PXR_NAMESPACE_CLOSE_SCOPE }
#define PXR_NAMESPACE_USING_DIRECTIVE using namespace pxr;
