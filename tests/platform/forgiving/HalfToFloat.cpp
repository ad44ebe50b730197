// A half reads as float only through an explicit cast.
#include <usdrt/gf/half.h>

float toFloat(usdrt::GfHalf value) {
#ifdef QV_FORGIVING
    float result = value;
    return result;
#else
    return static_cast<float>(value);
#endif
}
