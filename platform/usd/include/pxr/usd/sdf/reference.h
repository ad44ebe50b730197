// SdfReference: an asset path and a prim path; an empty asset path means a reference inside
// the same stage. Plain value type for any thread; references are recorded, never resolved.
#pragma once

#include <string>

#include <pxr/usd/sdf/path.h>

PXR_NAMESPACE_OPEN_SCOPE

class SdfReference {
  public:
    SdfReference(const std::string& assetPath = std::string(), const SdfPath& primPath = SdfPath())
        : _assetPath(assetPath), _primPath(primPath) {}

    const std::string& GetAssetPath() const { return _assetPath; }
    void SetAssetPath(const std::string& assetPath) { _assetPath = assetPath; }
    const SdfPath& GetPrimPath() const { return _primPath; }
    void SetPrimPath(const SdfPath& primPath) { _primPath = primPath; }
    bool IsInternal() const { return _assetPath.empty(); }

    bool operator==(const SdfReference& other) const {
        return _assetPath == other._assetPath && _primPath == other._primPath;
    }
    bool operator!=(const SdfReference& other) const { return !(*this == other); }
    bool operator<(const SdfReference& other) const {
        return _assetPath < other._assetPath ||
               (_assetPath == other._assetPath && _primPath < other._primPath);
    }

  private:
    std::string _assetPath;
    SdfPath _primPath;
};

PXR_NAMESPACE_CLOSE_SCOPE
