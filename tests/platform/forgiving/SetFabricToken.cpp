// Token attributes take usdrt::TfToken values, not raw fabric tokens.
#include <usdrt/scenegraph/usd/usd/attribute.h>

bool write(usdrt::UsdAttribute& attribute) {
#ifdef QV_FORGIVING
    return attribute.Set(omni::fabric::Token("value"));
#else
    return attribute.Set(usdrt::TfToken("value"));
#endif
}
