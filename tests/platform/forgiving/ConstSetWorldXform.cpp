// SetWorldXformFromUsd writes the runtime store: not callable on a const transform.
#include <usdrt/scenegraph/usd/rt/xformable.h>

bool update(const usdrt::UsdPrim& prim) {
#ifdef QV_FORGIVING
    const usdrt::RtXformable xform(prim);
#else
    usdrt::RtXformable xform(prim);
#endif
    return xform.SetWorldXformFromUsd();
}
