// LastAttributeToken: the token of the attribute name last written, kept because frames name the
// same few attributes over and over and interning a name per write adds up. Application thread
// only; never fails.
#pragma once

#include <string>
#include <string_view>

#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

class LastAttributeToken {
  public:
    // The token of `attribute`, interned only when it is not the name asked for last.
    const usdrt::TfToken& tokenFor(std::string_view attribute) {
        if (_attribute != attribute) {
            // Counted: the token's text goes when neither this nor an attribute holds it.
            _attribute = attribute;
            _token = usdrt::TfToken(_attribute);
        }
        return _token;
    }

  private:
    std::string _attribute;
    usdrt::TfToken _token;
};

}  // namespace QuorvelOmniverseConnector
