// Set takes the value types SdfValueTypeNames names: no plain character text.
#include <usdrt/scenegraph/usd/usd/attribute.h>

bool write(usdrt::UsdAttribute& attribute) {
#ifdef QV_FORGIVING
    return attribute.Set("./a.usd");
#else
    return attribute.Set(usdrt::SdfAssetPath("./a.usd"));
#endif
}
