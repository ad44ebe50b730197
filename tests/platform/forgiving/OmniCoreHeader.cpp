// The core runtime is declared in omni/core/Omni.h and omni/core/BuiltIn.h; there is no
// carb/OmniCore.h.
#ifdef QV_FORGIVING
#include <carb/OmniCore.h>
#else
#include <omni/core/BuiltIn.h>
#include <omni/core/Omni.h>
#endif

void stop() {
    omniCoreStopForBindings();
}
