// usdrt::SdfPath: a prim path of the runtime layer; GetToken() gives it as an interned token.
// Plain value type for any thread; ill-formed text gives the empty path.
#pragma once

#include <ostream>
#include <string>

#include <omni/fabric/Token.h>
#include <pxr/usd/sdf/path.h>

namespace usdrt {

class SdfPath {
  public:
    SdfPath() = default;
    SdfPath(const char* text) : _path(text) {}
    SdfPath(const std::string& text) : _path(text) {}
    explicit SdfPath(const pxr::SdfPath& path) : _path(path) {}

    // The path as a token: GetToken().getString() is the path text.
    omni::fabric::Token GetToken() const { return omni::fabric::Token(_path.GetString()); }
    const std::string& GetString() const { return _path.GetString(); }
    const char* GetText() const { return _path.GetText(); }
    std::string GetName() const { return _path.GetName(); }
    SdfPath GetParentPath() const { return SdfPath(_path.GetParentPath()); }
    bool IsEmpty() const { return _path.IsEmpty(); }
    const pxr::SdfPath& _GetUsdPath() const { return _path; }

    bool operator==(const SdfPath& other) const { return _path == other._path; }
    bool operator!=(const SdfPath& other) const { return _path != other._path; }
    bool operator<(const SdfPath& other) const { return _path < other._path; }

  private:
    pxr::SdfPath _path;
};

inline std::ostream& operator<<(std::ostream& out, const SdfPath& path) {
    return out << path.GetString();
}

}  // namespace usdrt
