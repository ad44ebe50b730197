// TfToken: an interned, immortal string; equality and hashing are pointer operations.
// Any thread may create and compare tokens (the registry has its own lock); never fails.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

// One registered text; lives until the process ends.
struct Tf_TokenRep {
    std::string text;
    size_t hash = 0;
};

class TfToken {
  public:
    TfToken() = default;
    explicit TfToken(const std::string& text);
    explicit TfToken(const char* text);

    const std::string& GetString() const;
    const char* GetText() const { return GetString().c_str(); }
    bool IsEmpty() const { return _rep == nullptr; }
    size_t Hash() const { return _rep ? _rep->hash : 0; }

    bool operator==(const TfToken& other) const { return _rep == other._rep; }
    bool operator!=(const TfToken& other) const { return _rep != other._rep; }
    bool operator==(const std::string& text) const { return GetString() == text; }
    bool operator!=(const std::string& text) const { return GetString() != text; }
    // Ordered by text, so sorted token containers read alphabetically.
    bool operator<(const TfToken& other) const {
        return _rep != other._rep && GetString() < other.GetString();
    }

    struct HashFunctor {
        size_t operator()(const TfToken& token) const { return token.Hash(); }
    };

  private:
    const Tf_TokenRep* _rep = nullptr;  // null for the empty token
};

inline std::ostream& operator<<(std::ostream& out, const TfToken& token) {
    return out << token.GetString();
}

PXR_NAMESPACE_CLOSE_SCOPE

template <>
struct std::hash<pxr::TfToken> {
    size_t operator()(const pxr::TfToken& token) const { return token.Hash(); }
};
