// usdrt::TfToken: a token of the runtime layer (same registry and layout as the USD token).
// Any thread; never fails.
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
    explicit TfToken(const omni::fabric::Token& token) : _token(token) {}
    explicit TfToken(const pxr::TfToken& token) : _token(token) {}

    std::string GetString() const { return _token.getString(); }
    const char* GetText() const { return _token.getText(); }
    bool IsEmpty() const { return _token.isEmpty(); }
    const omni::fabric::Token& GetToken() const { return _token; }
    const pxr::TfToken& _GetUsdToken() const { return _token.asTfToken(); }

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
