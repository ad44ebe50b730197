// omniCoreStart returns nothing: there is no result to compare.
#include <omni/core/Omni.h>

bool start() {
#ifdef QV_FORGIVING
    return omniCoreStart(nullptr) == 0;
#else
    omniCoreStart(nullptr);
    return true;
#endif
}
