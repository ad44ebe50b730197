// SdfPath: a prim path as text ("/World/Thing", "/" or a relative "cube"); ill-formed text gives
// the empty path with a warning on stderr. Plain value type for any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <pxr/base/tf/token.h>

PXR_NAMESPACE_OPEN_SCOPE

class SdfPath {
  public:
    SdfPath() = default;
    explicit SdfPath(const std::string& text);
    explicit SdfPath(const char* text) : SdfPath(std::string(text ? text : "")) {}

    static const SdfPath& EmptyPath();
    static const SdfPath& AbsoluteRootPath();
    // Whether the text is a well-formed prim path (absolute, relative or the root "/").
    static bool IsValidPathString(std::string_view text, std::string* errorMessage = nullptr);
    static bool IsValidIdentifier(const std::string& name);
    // Namespaced property names: identifiers joined by colons ("qv:state").
    static bool IsValidNamespacedIdentifier(const std::string& name);

    const std::string& GetString() const { return _text; }
    const std::string& GetAsString() const { return _text; }
    const char* GetText() const { return _text.c_str(); }
    TfToken GetToken() const { return TfToken(_text); }
    bool IsEmpty() const { return _text.empty(); }
    bool IsAbsolutePath() const { return !_text.empty() && _text[0] == '/'; }
    bool IsAbsoluteRootPath() const { return _text == "/"; }
    bool IsPrimPath() const { return !_text.empty() && !IsAbsoluteRootPath(); }
    size_t GetPathElementCount() const;

    // The last element's name; empty for "/" and the empty path.
    std::string GetName() const;
    TfToken GetNameToken() const { return TfToken(GetName()); }
    // "/" for a root prim, the empty path for "/" and for a single relative element.
    SdfPath GetParentPath() const;
    // The empty path when the name is not an identifier.
    SdfPath AppendChild(const TfToken& name) const;
    // Appends a relative path.
    SdfPath AppendPath(const SdfPath& relative) const;
    // Whether this path is prefix or equal to it, element-wise ("/A" is no prefix of "/AB").
    bool HasPrefix(const SdfPath& prefix) const;

    bool operator==(const SdfPath& other) const { return _text == other._text; }
    bool operator!=(const SdfPath& other) const { return _text != other._text; }
    bool operator<(const SdfPath& other) const { return _text < other._text; }

    size_t GetHash() const { return std::hash<std::string>()(_text); }
    struct Hash {
        size_t operator()(const SdfPath& path) const { return path.GetHash(); }
    };

  private:
    struct Trusted {};
    SdfPath(std::string text, Trusted) : _text(std::move(text)) {}

    std::string _text;
};

inline std::ostream& operator<<(std::ostream& out, const SdfPath& path) {
    return out << path.GetString();
}

PXR_NAMESPACE_CLOSE_SCOPE

template <>
struct std::hash<pxr::SdfPath> {
    size_t operator()(const pxr::SdfPath& path) const { return path.GetHash(); }
};
