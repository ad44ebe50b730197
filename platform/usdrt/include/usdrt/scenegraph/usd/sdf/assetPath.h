// usdrt::SdfAssetPath: the value of an asset-typed attribute: the path as authored and, when
// known, as resolved. Plain value; any thread. Follows the platform's constructors, accessors and
// comparisons; leaves out the construction from the runtime's own asset-path object.
#pragma once

#include <string>
#include <tuple>

namespace usdrt {

class SdfAssetPath {
  public:
    SdfAssetPath() = default;
    SdfAssetPath(const std::string& path) : _path(path) {}
    SdfAssetPath(const std::string& path, const std::string& resolvedPath)
        : _path(path), _resolvedPath(resolvedPath) {}

    std::string GetAssetPath() const { return _path; }
    std::string GetResolvedPath() const { return _resolvedPath; }

    bool operator==(const SdfAssetPath& other) const {
        return _path == other._path && _resolvedPath == other._resolvedPath;
    }
    bool operator!=(const SdfAssetPath& other) const { return !(*this == other); }
    bool operator<(const SdfAssetPath& other) const {
        return std::tie(_path, _resolvedPath) < std::tie(other._path, other._resolvedPath);
    }

  private:
    std::string _path;
    std::string _resolvedPath;
};

}  // namespace usdrt
