// The runtime layer names its matrices GfMatrix3d, GfMatrix4d, ...: there is no GfMatrixNd<N>.
#include <usdrt/gf/matrix.h>

#ifdef QV_FORGIVING
usdrt::GfMatrixNd<3> matrix;
#else
usdrt::GfMatrix3d matrix;
#endif
