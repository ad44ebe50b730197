// omni::fabric::Token: the runtime layer's interned string handle (8 bytes, trivially copyable).
// Any thread; tokens are immortal; never fails.
#pragma once

#include <string>

#include <pxr/base/tf/token.h>

namespace omni {
namespace fabric {

class Token {
  public:
    Token() = default;
    explicit Token(const char* text) : _token(text ? text : "") {}
    explicit Token(const std::string& text) : _token(text) {}
    explicit Token(const pxr::TfToken& token) : _token(token) {}
    // Every token is immortal here; kept for callers written against the platform.
    static Token createImmortal(const char* text) { return Token(text); }

    std::string getString() const { return _token.GetString(); }
    const char* getText() const { return _token.GetText(); }
    bool isEmpty() const { return _token.IsEmpty(); }
    const pxr::TfToken& asTfToken() const { return _token; }

    bool operator==(const Token& other) const { return _token == other._token; }
    bool operator!=(const Token& other) const { return _token != other._token; }
    bool operator<(const Token& other) const { return _token < other._token; }

  private:
    pxr::TfToken _token;
};

}  // namespace fabric
}  // namespace omni
