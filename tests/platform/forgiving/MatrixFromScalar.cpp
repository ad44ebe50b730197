// A sized runtime matrix has no scalar (diagonal) constructor: identity through SetIdentity.
#include <usdrt/gf/matrix.h>

usdrt::GfMatrix4d identity() {
#ifdef QV_FORGIVING
    return usdrt::GfMatrix4d(1.0);
#else
    usdrt::GfMatrix4d matrix;
    matrix.SetIdentity();
    return matrix;
#endif
}
