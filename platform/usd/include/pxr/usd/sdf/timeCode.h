// SdfTimeCode: the value of a timecode attribute.
// Plain value type for any thread; no failure modes.
#pragma once

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

class SdfTimeCode {
  public:
    SdfTimeCode(double time = 0.0) : _time(time) {}
    double GetValue() const { return _time; }
    bool operator==(const SdfTimeCode& other) const { return _time == other._time; }
    bool operator!=(const SdfTimeCode& other) const { return _time != other._time; }

  private:
    double _time;
};

PXR_NAMESPACE_CLOSE_SCOPE
