// isFrameworkValid and releaseFramework live in namespace carb.
#include <carb/Framework.h>

bool valid() {
#ifdef QV_FORGIVING
    return isFrameworkValid();
#else
    return carb::isFrameworkValid();
#endif
}
