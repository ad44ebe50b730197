// usdrt::TfToken: a token of the runtime layer over a counted Fabric token. Any thread. Follows
// the platform's TfToken (its text lives while some token holds it; implicit from text and from
// a fabric token, explicit back to fabric tokens, lexicographic order); leaves out hashing and
// the conversion from the USD library's token. Without the Fabric token service a token is empty.
#pragma once

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include <omni/fabric/Token.h>

namespace usdrt {

class TfToken {
  public:
    TfToken() = default;
    TfToken(const omni::fabric::Token& token) : _token(token) {}
    explicit TfToken(omni::fabric::Token&& token) noexcept : _token(std::move(token)) {}
    TfToken(const std::string& text) : _token(text) {}
    TfToken(const char* text) : _token(text) {}

    const std::string GetString() const { return _token.getString(); }
    // Valid while this token lives.
    const char* GetText() const { return _token.getText(); }
    size_t size() const { return std::strlen(GetText()); }
    bool IsEmpty() const { return _token.isEmpty(); }

    explicit operator omni::fabric::Token() const { return _token; }
    explicit operator omni::fabric::TokenC() const { return _token.asTokenC(); }

    bool operator==(const TfToken& other) const { return _token == other._token; }
    bool operator!=(const TfToken& other) const { return _token != other._token; }
    bool operator<(const TfToken& other) const {
        return std::strcmp(GetText(), other.GetText()) < 0;
    }

  private:
    omni::fabric::Token _token;
};

inline std::ostream& operator<<(std::ostream& out, const TfToken& token) {
    return out << token.GetText();
}

}  // namespace usdrt
