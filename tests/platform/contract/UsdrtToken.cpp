// usdrt/scenegraph/base/tf/token.h as documented: implicit from text and from a fabric token,
// explicit from a moved fabric token and back to fabric token types, GetString by const value.
#include <usdrt/scenegraph/base/tf/token.h>

#include <string>
#include <type_traits>

static_assert(std::is_convertible_v<const char*, usdrt::TfToken>);
static_assert(std::is_convertible_v<const std::string&, usdrt::TfToken>);
static_assert(std::is_convertible_v<const omni::fabric::Token&, usdrt::TfToken>);
static_assert(std::is_nothrow_constructible_v<usdrt::TfToken, omni::fabric::Token&&>);
static_assert(!std::is_convertible_v<usdrt::TfToken, omni::fabric::Token> &&
                  std::is_constructible_v<omni::fabric::Token, usdrt::TfToken>,
              "no implicit conversion back to a fabric token");
static_assert(!std::is_convertible_v<usdrt::TfToken, const omni::fabric::Token&>);
static_assert(!std::is_convertible_v<usdrt::TfToken, omni::fabric::TokenC>);
static_assert(
    std::is_same_v<decltype(std::declval<const usdrt::TfToken&>().GetString()), const std::string>);
static_assert(
    std::is_same_v<decltype(std::declval<const usdrt::TfToken&>().GetText()), const char*>);
