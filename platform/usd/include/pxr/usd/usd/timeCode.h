// UsdTimeCode: the time at which a value is read or written; Default() is the non-animated value.
// Plain value type for any thread; no failure modes.
#pragma once

#include <limits>

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdTimeCode {
  public:
    UsdTimeCode(double time = 0.0) : _time(time) {}
    static UsdTimeCode Default() { return UsdTimeCode(std::numeric_limits<double>::quiet_NaN()); }
    bool IsDefault() const { return _time != _time; }
    double GetValue() const { return _time; }

  private:
    double _time;
};

PXR_NAMESPACE_CLOSE_SCOPE
