// usdrt::UsdAttribute: one attribute of a runtime prim, with its value in the runtime store.
// The authoring thread only. Follows the platform's attribute: Set and Get take the value types
// SdfValueTypeNames names (plain scalars, the runtime layer's Gf types, usdrt::TfToken for
// tokens, usdrt::SdfAssetPath for assets, std::string for text), and a value of another type
// than the attribute's is refused (false, nothing stored); token values are held as counted
// tokens; Set is not const. Leaves out time samples, connections and array values.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <pxr/base/vt/value.h>
#include <pxr/usd/usd/timeCode.h>
#include <usdrt/gf/half.h>
#include <usdrt/gf/matrix.h>
#include <usdrt/gf/quat.h>
#include <usdrt/gf/vec.h>
#include <usdrt/scenegraph/base/tf/token.h>
#include <usdrt/scenegraph/usd/sdf/assetPath.h>
#include <usdrt/scenegraph/usd/sdf/path.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>
#include <usdrt/scenegraph/usd/usd/primRef.h>

namespace usdrt {

using pxr::UsdTimeCode;

struct Rt_Attribute;
struct Rt_PrimData;

// The fixed-size value types the runtime layer stores: plain scalars and its own Gf types. The
// USD library's Gf types are not among them, although they look alike.
template <typename T>
struct Rt_IsValueType : std::bool_constant<std::is_arithmetic_v<T>> {};
template <>
struct Rt_IsValueType<GfHalf> : std::true_type {};
template <typename T>
struct Rt_IsValueType<omni::math::linalg::vec2<T>> : std::true_type {};
template <typename T>
struct Rt_IsValueType<omni::math::linalg::vec3<T>> : std::true_type {};
template <typename T>
struct Rt_IsValueType<omni::math::linalg::vec4<T>> : std::true_type {};
template <typename T>
struct Rt_IsValueType<omni::math::linalg::matrix2<T>> : std::true_type {};
template <typename T>
struct Rt_IsValueType<omni::math::linalg::matrix3<T>> : std::true_type {};
template <typename T>
struct Rt_IsValueType<omni::math::linalg::matrix4<T>> : std::true_type {};
template <typename T>
struct Rt_IsValueType<omni::math::linalg::quat<T>> : std::true_type {};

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
        if constexpr (std::is_same_v<T, TfToken>) {
            return _SetToken(value);
        } else if constexpr (std::is_same_v<T, SdfAssetPath>) {
            return _SetAsset(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return _SetText(value);
        } else {
            static_assert(Rt_IsValueType<T>::value,
                          "usdrt::UsdAttribute::Set takes the value types SdfValueTypeNames "
                          "names (usdrt::GfVec3f, usdrt::TfToken, usdrt::SdfAssetPath, ...)");
            return _SetValue(&value, sizeof(T), typeid(T));
        }
    }

    template <typename T>
    bool Get(T* value, UsdTimeCode time = UsdTimeCode::Default()) const {
        (void)time;
        if (value == nullptr) {
            return false;
        }
        if constexpr (std::is_same_v<T, TfToken>) {
            return _GetToken(value);
        } else if constexpr (std::is_same_v<T, SdfAssetPath>) {
            return _GetAsset(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return _GetText(value);
        } else {
            static_assert(Rt_IsValueType<T>::value,
                          "usdrt::UsdAttribute::Get takes the value types SdfValueTypeNames "
                          "names (usdrt::GfVec3f, usdrt::TfToken, usdrt::SdfAssetPath, ...)");
            return _GetValue(value, sizeof(T), typeid(T));
        }
    }
    // The value as a USD value of the attribute's USD type; false when none is stored.
    bool Get(pxr::VtValue* value, UsdTimeCode time = UsdTimeCode::Default()) const;
    bool HasValue() const;

  private:
    // A value of the C++ type `cppType` (`size` bytes at `data`), stored when the attribute's
    // values are of that type.
    bool _SetValue(const void* data, size_t size, const std::type_info& cppType);
    bool _GetValue(void* data, size_t size, const std::type_info& cppType) const;
    bool _SetToken(const TfToken& token);
    bool _GetToken(TfToken* token) const;
    bool _SetAsset(const SdfAssetPath& path);
    bool _GetAsset(SdfAssetPath* path) const;
    bool _SetText(const std::string& text);
    bool _GetText(std::string* text) const;

    Rt_PrimRef _prim;  // keeps the prim's entry, and the attribute, alive
    Rt_Attribute* _attribute = nullptr;
};

}  // namespace usdrt
