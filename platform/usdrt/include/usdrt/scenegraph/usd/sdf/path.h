// usdrt::SdfPath: a prim path of the runtime layer; GetToken() gives it as an interned token.
// Plain value type; ill-formed text reads as the empty path (warning on stderr when first read).
// Texts up to 95 bytes are kept inline and checked only when read, so building a path for a
// lookup neither allocates nor parses: a lookup of an ill-formed text simply finds nothing.
// Follows the platform's SdfPath as a prim path with its text and token; leaves out property
// paths and path algebra beyond the parent and the name.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include <omni/fabric/Token.h>
#include <pxr/usd/sdf/path.h>

namespace usdrt {

class SdfPath {
  public:
    SdfPath() = default;
    SdfPath(const char* text) { _Store(text ? std::string_view(text) : std::string_view()); }
    SdfPath(const std::string& text) { _Store(text); }
    explicit SdfPath(const pxr::SdfPath& path) { _Store(path.GetString()); }
    SdfPath(const SdfPath& other) { _Store(other._View()); }
    SdfPath& operator=(const SdfPath& other) {
        if (this != &other) {
            _Store(other._View());
        }
        return *this;
    }

    // The path as a token: GetToken().getString() is the path text.
    omni::fabric::Token GetToken() const { return omni::fabric::Token(GetString()); }
    std::string GetString() const { return std::string(_View()); }
    const char* GetText() const {
        if (!_IsWellFormed()) {
            return "";
        }
        return _size > kInline ? _long.c_str() : _inline;
    }
    std::string GetName() const { return _GetUsdPath().GetName(); }
    SdfPath GetParentPath() const { return SdfPath(_GetUsdPath().GetParentPath()); }
    bool IsEmpty() const { return _View().empty(); }
    pxr::SdfPath _GetUsdPath() const { return pxr::SdfPath(GetString()); }
    // The text; empty when ill-formed.
    std::string_view _View() const { return _IsWellFormed() ? _RawView() : std::string_view(); }
    // The text as given, checked or not: enough to find a prim the runtime store already holds.
    std::string_view _RawView() const {
        return _size > kInline ? std::string_view(_long) : std::string_view(_inline, _size);
    }

    bool operator==(const SdfPath& other) const { return _View() == other._View(); }
    bool operator!=(const SdfPath& other) const { return _View() != other._View(); }
    bool operator<(const SdfPath& other) const { return _View() < other._View(); }

  private:
    static constexpr uint32_t kInline = 95;

    bool _IsWellFormed() const {
        if (_checked == kUnchecked) {
            const std::string_view text = _RawView();
            _checked = text.empty() || pxr::SdfPath::IsValidPathString(std::string(text))
                           ? kWellFormed
                           : kIllFormed;
            if (_checked == kIllFormed) {
                pxr::SdfPath warn{std::string(text)};  // the USD path reports the bad text
            }
        }
        return _checked == kWellFormed;
    }
    void _Store(std::string_view text) {
        _checked = kUnchecked;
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

    enum : uint8_t { kUnchecked, kWellFormed, kIllFormed };
    mutable uint8_t _checked = kUnchecked;
    uint32_t _size = 0;
    char _inline[kInline + 1] = {};
    std::string _long;
};

inline std::ostream& operator<<(std::ostream& out, const SdfPath& path) {
    return out << path._View();
}

}  // namespace usdrt
