// A TfToken converts to a fabric token only explicitly.
#include <usdrt/scenegraph/base/tf/token.h>

omni::fabric::Token fabricToken(const usdrt::TfToken& token) {
#ifdef QV_FORGIVING
    const omni::fabric::Token& inner = token;
    return inner;
#else
    return static_cast<omni::fabric::Token>(token);
#endif
}
