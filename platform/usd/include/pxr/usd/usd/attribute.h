// UsdAttribute: a handle to one attribute of a prim: type, default value, Get/Set.
// The thread that authors the stage only; a value of another type is refused (false + stderr).
#pragma once

#include <string>

#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>
#include <pxr/usd/usd/common.h>
#include <pxr/usd/usd/timeCode.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdAttribute {
  public:
    UsdAttribute() = default;
    UsdAttribute(Usd_PrimDataHandle prim, const TfToken& name)
        : _prim(std::move(prim)), _name(name) {}

    // The prim is on the stage and has this attribute.
    bool IsValid() const;
    explicit operator bool() const { return IsValid(); }

    const TfToken& GetName() const { return _name; }
    // The owning prim's path: property paths ("/World.qv:state") are not modelled here.
    SdfPath GetPath() const;
    SdfPath GetPrimPath() const;
    SdfValueTypeName GetTypeName() const;
    SdfVariability GetVariability() const;
    bool IsCustom() const;
    bool HasAuthoredValue() const;
    bool HasValue() const { return HasAuthoredValue(); }

    // False (value untouched) when there is no authored value. Only the default time is kept:
    // every time code reads the default value.
    bool Get(VtValue* value, UsdTimeCode time = UsdTimeCode::Default()) const;
    template <typename T>
    bool Get(T* value, UsdTimeCode time = UsdTimeCode::Default()) const {
        VtValue held;
        if (!value || !Get(&held, time)) {
            return false;
        }
        if (!held.IsHolding<T>()) {
            _ReportGetMismatch(typeid(T));
            return false;
        }
        *value = held.UncheckedGet<T>();
        return true;
    }

    // Authors the default value. A value whose type is not the attribute's is refused with an
    // error on stderr; an empty value clears the authored value.
    bool Set(const VtValue& value, UsdTimeCode time = UsdTimeCode::Default()) const;
    template <typename T>
    bool Set(const T& value, UsdTimeCode time = UsdTimeCode::Default()) const {
        return Set(VtValue(value), time);
    }
    bool Set(const char* value, UsdTimeCode time = UsdTimeCode::Default()) const {
        return Set(VtValue(std::string(value ? value : "")), time);
    }
    bool Clear() const;

  private:
    void _ReportGetMismatch(const std::type_info& requested) const;

    Usd_PrimDataHandle _prim;
    TfToken _name;
};

PXR_NAMESPACE_CLOSE_SCOPE
