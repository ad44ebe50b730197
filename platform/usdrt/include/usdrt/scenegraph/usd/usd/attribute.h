// usdrt::UsdAttribute: one attribute of a runtime prim, with its value in the runtime store.
// The authoring thread only. A typed Set stores nothing, silently, unless the value's size equals
// the attribute's storage size (false); text goes into string/asset attributes, tokens into token
// attributes only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/usd/timeCode.h>
#include <usdrt/scenegraph/base/gf/gf.h>
#include <usdrt/scenegraph/base/tf/token.h>
#include <usdrt/scenegraph/usd/sdf/path.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>

namespace usdrt {

using pxr::UsdTimeCode;

struct Rt_Attribute;
struct Rt_PrimData;

// Token values are kept as tokens; only token types may be written to token attributes (a stray
// 8-byte number is no token).
template <typename T>
struct Rt_IsTokenType : std::false_type {};
template <>
struct Rt_IsTokenType<pxr::TfToken> : std::true_type {};
template <>
struct Rt_IsTokenType<TfToken> : std::true_type {};
template <>
struct Rt_IsTokenType<omni::fabric::Token> : std::true_type {};

class UsdAttribute {
  public:
    UsdAttribute() = default;
    UsdAttribute(std::shared_ptr<Rt_PrimData> prim, Rt_Attribute* attribute)
        : _prim(std::move(prim)), _attribute(attribute) {}

    bool IsValid() const;
    explicit operator bool() const { return IsValid(); }
    TfToken GetName() const;
    SdfPath GetPrimPath() const;
    SdfValueTypeName GetTypeName() const;

    template <typename T>
    bool Set(const T& value, UsdTimeCode time = UsdTimeCode::Default()) const {
        (void)time;
        if constexpr (Rt_IsTokenType<T>::value) {
            return _SetToken(_ToUsdToken(value));
        } else {
            return _SetValue(&value, typeid(T), sizeof(T), std::is_trivially_copyable_v<T>);
        }
    }
    bool Set(const std::string& value, UsdTimeCode time = UsdTimeCode::Default()) const {
        (void)time;
        return _SetText(value);
    }
    bool Set(const char* value, UsdTimeCode time = UsdTimeCode::Default()) const {
        return Set(std::string(value ? value : ""), time);
    }

    template <typename T>
    bool Get(T* value, UsdTimeCode time = UsdTimeCode::Default()) const {
        (void)time;
        if (value == nullptr) {
            return false;
        }
        if constexpr (Rt_IsTokenType<T>::value) {
            pxr::TfToken token;
            if (!_GetToken(&token)) {
                return false;
            }
            *value = T(token);
            return true;
        } else {
            return _GetValue(value, typeid(T), sizeof(T), std::is_trivially_copyable_v<T>);
        }
    }
    bool Get(std::string* value, UsdTimeCode time = UsdTimeCode::Default()) const {
        (void)time;
        return value != nullptr && _GetText(value);
    }
    // The value as a USD value of the attribute's USD type; false when none is stored.
    bool Get(pxr::VtValue* value, UsdTimeCode time = UsdTimeCode::Default()) const;
    bool HasValue() const;

  private:
    static const pxr::TfToken& _ToUsdToken(const pxr::TfToken& token) { return token; }
    static const pxr::TfToken& _ToUsdToken(const TfToken& token) { return token._GetUsdToken(); }
    static const pxr::TfToken& _ToUsdToken(const omni::fabric::Token& token) {
        return token.asTfToken();
    }

    // A value of C++ type `type` at `data`: stored when the attribute holds that type, or, for
    // bytes that may be copied, any type of the same storage size.
    bool _SetValue(const void* data, const std::type_info& type, size_t size,
                   bool copyableBytes) const;
    bool _GetValue(void* data, const std::type_info& type, size_t size, bool copyableBytes) const;
    bool _SetToken(const pxr::TfToken& token) const;
    bool _GetToken(pxr::TfToken* token) const;
    bool _SetText(const std::string& text) const;
    bool _GetText(std::string* text) const;

    std::shared_ptr<Rt_PrimData> _prim;  // keeps the prim's entry, and the attribute, alive
    Rt_Attribute* _attribute = nullptr;
};

}  // namespace usdrt
