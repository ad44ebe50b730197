// UsdUtilsStageCache: the process's one shared stage cache (lives in the shared library, so the
// application, the plugin and the Python module see the same cache). Any thread.
#pragma once

#include <pxr/usd/usd/stageCache.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdUtilsStageCache {
  public:
    static UsdStageCache& Get();
};

PXR_NAMESPACE_CLOSE_SCOPE
