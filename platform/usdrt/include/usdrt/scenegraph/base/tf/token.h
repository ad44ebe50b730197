// usdrt::TfToken: a token of the runtime layer over a counted Fabric token. Any thread. Follows
// the platform's TfToken (its text lives while some token holds it); leaves out hashing and the
// conversion from the USD library's token. Without the Fabric token service a token is empty.
#pragma once

#include <ostream>
#include <string>

#include <omni/fabric/Token.h>

namespace usdrt {

class TfToken {
  public:
    TfToken() = default;
    TfToken(const char* text) : _token(text) {}
    TfToken(const std::string& text) : _token(text) {}
    TfToken(const omni::fabric::Token& token) : _token(token) {}

    std::string GetString() const { return _token.getString(); }
    const char* GetText() const { return _token.getText(); }
    bool IsEmpty() const { return _token.isEmpty(); }
    const omni::fabric::Token& GetToken() const { return _token; }
    operator const omni::fabric::Token&() const { return _token; }

    bool operator==(const TfToken& other) const { return _token == other._token; }
    bool operator!=(const TfToken& other) const { return _token != other._token; }
    bool operator<(const TfToken& other) const { return _token < other._token; }

  private:
    omni::fabric::Token _token;
};

inline std::ostream& operator<<(std::ostream& out, const TfToken& token) {
    return out << token.GetText();
}

}  // namespace usdrt
