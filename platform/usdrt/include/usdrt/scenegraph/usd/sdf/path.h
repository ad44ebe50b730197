// usdrt::SdfPath: a prim path of the runtime layer. Plain value type. Follows the platform's
// SdfPath: built from any text without checking it (an ill-formed text is kept as given; a
// lookup of it simply finds nothing), GetString by value, GetText, IsEmpty, the name and the
// parent. Leaves out property paths and path algebra beyond the parent and the name. Texts up to
// 95 bytes are kept inline, so building a path for a lookup does not allocate.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include <omni/fabric/Token.h>

namespace usdrt {

class SdfPath {
  public:
    SdfPath() = default;
    SdfPath(const char* text) { _Store(text ? std::string_view(text) : std::string_view()); }
    SdfPath(const std::string& text) { _Store(text); }
    SdfPath(const SdfPath& other) { _Store(other._RawView()); }
    SdfPath& operator=(const SdfPath& other) {
        if (this != &other) {
            _Store(other._RawView());
        }
        return *this;
    }

    // The path as a token of its text.
    omni::fabric::Token GetToken() const { return omni::fabric::Token(GetString()); }
    std::string GetString() const { return std::string(_RawView()); }
    const char* GetText() const { return _size > kInline ? _long.c_str() : _inline; }
    // The last element: the text after the last '/'.
    std::string GetName() const {
        const std::string_view text = _RawView();
        const size_t slash = text.rfind('/');
        return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
    }
    // The text before the last '/' ("/" for a prim under the root; empty for "/" and "").
    SdfPath GetParentPath() const {
        const std::string_view text = _RawView();
        const size_t slash = text.rfind('/');
        if (slash == std::string_view::npos || text.size() <= 1) {
            return SdfPath();
        }
        return SdfPath(std::string(slash == 0 ? text.substr(0, 1) : text.substr(0, slash)));
    }
    bool IsEmpty() const { return _size == 0; }
    // Inside the runtime layer: the text as given.
    std::string_view _RawView() const {
        return _size > kInline ? std::string_view(_long) : std::string_view(_inline, _size);
    }

    bool operator==(const SdfPath& other) const { return _RawView() == other._RawView(); }
    bool operator!=(const SdfPath& other) const { return _RawView() != other._RawView(); }
    bool operator<(const SdfPath& other) const { return _RawView() < other._RawView(); }

  private:
    static constexpr uint32_t kInline = 95;

    void _Store(std::string_view text) {
        _size = static_cast<uint32_t>(text.size());
        if (_size > kInline) {
            _long.assign(text);
            _inline[0] = '\0';
        } else {
            std::memcpy(_inline, text.data(), _size);
            _inline[_size] = '\0';
            _long.clear();
        }
    }

    uint32_t _size = 0;
    char _inline[kInline + 1] = {};
    std::string _long;
};

inline std::ostream& operator<<(std::ostream& out, const SdfPath& path) {
    return out << path._RawView();
}

}  // namespace usdrt
