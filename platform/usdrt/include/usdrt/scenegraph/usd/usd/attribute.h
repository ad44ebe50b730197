// usdrt::UsdAttribute: one attribute of a runtime prim, with its value in the runtime store.
// The authoring thread only. Follows the platform's attribute: a typed Set stores nothing,
// silently, unless the value's size equals the attribute's storage size (false); Set is not
// const; token values are kept as raw handles (the caller keeps their tokens alive, e.g.
// immortal); only runtime-layer value types, plain scalars, tokens and text are accepted. Leaves
// out time samples, connections and array values.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <omni/fabric/IToken.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/usd/timeCode.h>
#include <usdrt/gf/half.h>
#include <usdrt/gf/matrix.h>
#include <usdrt/gf/quat.h>
#include <usdrt/gf/vec.h>
#include <usdrt/scenegraph/base/tf/token.h>
#include <usdrt/scenegraph/usd/sdf/path.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>
#include <usdrt/scenegraph/usd/usd/primRef.h>

namespace usdrt {

using pxr::UsdTimeCode;

struct Rt_Attribute;
struct Rt_PrimData;

// Token values are kept as tokens; only token types may be written to token attributes (a stray
// 8-byte number is no token).
template <typename T>
struct Rt_IsTokenType : std::false_type {};
template <>
struct Rt_IsTokenType<TfToken> : std::true_type {};
template <>
struct Rt_IsTokenType<omni::fabric::Token> : std::true_type {};

// The fixed-size value types the runtime layer stores: plain scalars and its own Gf types. The
// USD library's Gf types are not among them, although they look alike.
template <typename T>
struct Rt_IsValueType : std::bool_constant<std::is_arithmetic_v<T>> {};
template <>
struct Rt_IsValueType<GfHalf> : std::true_type {};
template <typename T, size_t N>
struct Rt_IsValueType<GfVec<T, N>> : std::true_type {};
template <size_t N>
struct Rt_IsValueType<GfMatrixNd<N>> : std::true_type {};
template <typename T>
struct Rt_IsValueType<GfQuat<T>> : std::true_type {};

class UsdAttribute {
  public:
    UsdAttribute() = default;
    UsdAttribute(Rt_PrimRef prim, Rt_Attribute* attribute)
        : _prim(std::move(prim)), _attribute(attribute) {}

    bool IsValid() const;
    explicit operator bool() const { return IsValid(); }
    TfToken GetName() const;
    SdfPath GetPrimPath() const;
    SdfValueTypeName GetTypeName() const;

    template <typename T>
    bool Set(const T& value, UsdTimeCode time = UsdTimeCode::Default()) {
        (void)time;
        if constexpr (Rt_IsTokenType<T>::value) {
            return _SetToken(static_cast<const omni::fabric::Token&>(value));
        } else {
            static_assert(Rt_IsValueType<T>::value,
                          "usdrt::UsdAttribute::Set takes the runtime layer's value types "
                          "(usdrt::GfVec3f, ...), plain scalars, tokens and text");
            return _SetValue(&value, sizeof(T));
        }
    }
    bool Set(const std::string& value, UsdTimeCode time = UsdTimeCode::Default()) {
        (void)time;
        return _SetText(value);
    }
    bool Set(const char* value, UsdTimeCode time = UsdTimeCode::Default()) {
        return Set(std::string(value ? value : ""), time);
    }

    template <typename T>
    bool Get(T* value, UsdTimeCode time = UsdTimeCode::Default()) const {
        (void)time;
        if (value == nullptr) {
            return false;
        }
        if constexpr (Rt_IsTokenType<T>::value) {
            omni::fabric::TokenC handle;
            if (!_GetToken(&handle)) {
                return false;
            }
            *value = T(omni::fabric::Token(handle));
            return true;
        } else {
            static_assert(Rt_IsValueType<T>::value,
                          "usdrt::UsdAttribute::Get takes the runtime layer's value types "
                          "(usdrt::GfVec3f, ...), plain scalars, tokens and text");
            return _GetValue(value, sizeof(T));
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
    // `size` bytes at `data`, stored when they match the attribute's storage size.
    bool _SetValue(const void* data, size_t size);
    bool _GetValue(void* data, size_t size) const;
    bool _SetToken(const omni::fabric::Token& token);
    // False when no token is stored or its text is gone.
    bool _GetToken(omni::fabric::TokenC* handle) const;
    bool _SetText(const std::string& text);
    bool _GetText(std::string* text) const;

    Rt_PrimRef _prim;  // keeps the prim's entry, and the attribute, alive
    Rt_Attribute* _attribute = nullptr;
};

}  // namespace usdrt
