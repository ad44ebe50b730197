// Only the try form of the acquisition from a library exists.
#include <carb/Framework.h>

namespace forgiving {
struct IExample {
    CARB_PLUGIN_INTERFACE("contract::IExample", 1, 0)
};
}  // namespace forgiving

CARB_FRAMEWORK_GLOBALS("contract.forgiving")

forgiving::IExample* acquire(carb::Framework& framework) {
#ifdef QV_FORGIVING
    return framework.acquireInterfaceFromLibrary<forgiving::IExample>("lib.so");
#else
    return framework.tryAcquireInterfaceFromLibrary<forgiving::IExample>("lib.so");
#endif
}
