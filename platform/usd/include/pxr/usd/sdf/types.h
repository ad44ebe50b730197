// Small value types of scene description: specifiers, variability, asset paths and time codes.
// Plain value types for any thread; no failure modes.
#pragma once

#include <ostream>
#include <string>

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

enum SdfSpecifier { SdfSpecifierDef, SdfSpecifierOver, SdfSpecifierClass };

enum SdfVariability { SdfVariabilityVarying, SdfVariabilityUniform };

class SdfAssetPath {
  public:
    SdfAssetPath() = default;
    explicit SdfAssetPath(const std::string& path) : _path(path) {}
    const std::string& GetAssetPath() const { return _path; }
    bool operator==(const SdfAssetPath& other) const { return _path == other._path; }
    bool operator!=(const SdfAssetPath& other) const { return _path != other._path; }

  private:
    std::string _path;
};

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
