// omni::fabric::Token: a counted token of the Fabric runtime (8 bytes). Any thread. Follows the
// platform's tokens: the text lives while some token holds it, createImmortal makes a token kept
// for the whole run; leaves out hashing and the token literals. Without the token service a
// token is empty (the service reports it once on stderr).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <omni/fabric/FabricServices.h>
#include <omni/fabric/IToken.h>

namespace omni {
namespace fabric {

class Token {
  public:
    // Set on handles of immortal tokens: copies and releases need not reach the service.
    static constexpr uint64_t kImmortalBit = uint64_t(1) << 63;

    Token() = default;
    explicit Token(const char* text) {
        if (text != nullptr && *text != '\0') {
            if (const IToken* service = getTokenService()) {
                _handle = service->getHandle(text);
            }
        }
    }
    explicit Token(const std::string& text) : Token(text.c_str()) {}
    // A token of this raw handle, taking a reference of its own.
    explicit Token(TokenC handle) : _handle(handle) { _AddRef(); }
    Token(const Token& other) : _handle(other._handle) { _AddRef(); }
    Token(Token&& other) noexcept : _handle(other._handle) { other._handle = TokenC(); }
    Token& operator=(const Token& other) {
        if (this != &other) {
            Token copy(other);
            std::swap(_handle, copy._handle);
        }
        return *this;
    }
    Token& operator=(Token&& other) noexcept {
        std::swap(_handle, other._handle);
        return *this;
    }
    ~Token() { _RemoveRef(); }

    static Token createImmortal(const char* text) {
        Token token;
        if (text != nullptr && *text != '\0') {
            if (const IToken* service = getTokenService()) {
                token._handle = service->getImmortalHandle(text);
            }
        }
        return token;
    }

    // The text; "" for the empty token (and for a handle whose text is gone).
    const char* getText() const {
        if (_handle.token == 0) {
            return "";
        }
        const IToken* service = getTokenService();
        const char* text = service ? service->getText(_handle) : nullptr;
        return text ? text : "";
    }
    std::string getString() const { return getText(); }
    bool isEmpty() const { return _handle.token == 0; }
    bool isImmortal() const { return (_handle.token & kImmortalBit) != 0; }
    TokenC asTokenC() const { return _handle; }
    // The handle with the immortal mark cleared: equal for every token of one text.
    uint64_t _Key() const { return _handle.token & ~kImmortalBit; }

    bool operator==(const Token& other) const { return _Key() == other._Key(); }
    bool operator!=(const Token& other) const { return _Key() != other._Key(); }
    bool operator<(const Token& other) const { return _Key() < other._Key(); }

  private:
    // Quiet without the service: a token released after the framework is gone has nothing to
    // give back.
    void _AddRef() const {
        if (_handle.token != 0 && !isImmortal()) {
            if (const IToken* service = getTokenService(false)) {
                service->addRef(_handle);
            }
        }
    }
    void _RemoveRef() const {
        if (_handle.token != 0 && !isImmortal()) {
            if (const IToken* service = getTokenService(false)) {
                service->removeRef(_handle);
            }
        }
    }

    TokenC _handle;
};

}  // namespace fabric
}  // namespace omni
