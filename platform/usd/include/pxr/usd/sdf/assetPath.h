// SdfAssetPath: the value of an asset attribute, the path of an asset as authored.
// Plain value type for any thread; no failure modes.
#pragma once

#include <string>

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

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

PXR_NAMESPACE_CLOSE_SCOPE
