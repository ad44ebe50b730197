// No runtime type name is built from the USD library's type name: map it to an SdfValueTypeNames
// member instead.
#include <pxr/usd/sdf/types.h>
#include <usdrt/scenegraph/usd/sdf/types.h>

usdrt::SdfValueTypeName floatType() {
#ifdef QV_FORGIVING
    return usdrt::SdfValueTypeName(pxr::SdfValueTypeNames->Float);
#else
    return usdrt::SdfValueTypeNames->Float;
#endif
}
