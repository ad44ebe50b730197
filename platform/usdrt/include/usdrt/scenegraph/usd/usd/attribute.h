// usdrt::UsdAttribute: one attribute of a runtime prim, with its value in the runtime store.
// The authoring thread only. A typed Set stores nothing, silently, unless the value's size equals
// the attribute's storage size (false); text goes into string/asset attributes, resized first.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include <pxr/base/vt/value.h>
#include <pxr/usd/usd/prim.h>
#include <pxr/usd/usd/timeCode.h>
#include <usdrt/scenegraph/base/gf/gf.h>
#include <usdrt/scenegraph/base/tf/token.h>
#include <usdrt/scenegraph/usd/sdf/path.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>

namespace usdrt {

using pxr::UsdTimeCode;

struct Rt_Attribute;

// Token values are stored as the token handle; only token types may be written to token
// attributes (a stray 8-byte number would otherwise become a dangling handle).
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
    UsdAttribute(pxr::UsdPrim prim, Rt_Attribute* attribute)
        : _prim(std::move(prim)), _attribute(attribute) {}

    bool IsValid() const { return _attribute != nullptr && _prim.IsValid(); }
    explicit operator bool() const { return IsValid(); }
    TfToken GetName() const;
    SdfPath GetPrimPath() const { return SdfPath(_prim.GetPath()); }
    SdfValueTypeName GetTypeName() const;

    template <typename T>
    bool Set(const T& value, UsdTimeCode time = UsdTimeCode::Default()) const {
        static_assert(std::is_trivially_copyable_v<T>, "runtime values are stored as bytes");
        (void)time;
        return _SetBytes(&value, sizeof(T), Rt_IsTokenType<T>::value);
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
        static_assert(std::is_trivially_copyable_v<T>, "runtime values are stored as bytes");
        (void)time;
        return value != nullptr && _GetBytes(value, sizeof(T), Rt_IsTokenType<T>::value);
    }
    bool Get(std::string* value, UsdTimeCode time = UsdTimeCode::Default()) const {
        (void)time;
        return value != nullptr && _GetText(value);
    }
    // The value as a USD value of the attribute's USD type; false when none is stored.
    bool Get(pxr::VtValue* value, UsdTimeCode time = UsdTimeCode::Default()) const;
    bool HasValue() const;

  private:
    bool _SetBytes(const void* data, size_t size, bool isToken) const;
    bool _GetBytes(void* data, size_t size, bool isToken) const;
    bool _SetText(const std::string& text) const;
    bool _GetText(std::string* text) const;

    pxr::UsdPrim _prim;  // keeps the prim's data, and with it the runtime store, alive
    Rt_Attribute* _attribute = nullptr;
};

}  // namespace usdrt
