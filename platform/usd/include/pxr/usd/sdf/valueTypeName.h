// SdfValueTypeName: the value type of an attribute ("float3", "color3f", "token[]"); the table of
// them is SdfValueTypeNames (types.h). Any thread; read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <typeinfo>

#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>

PXR_NAMESPACE_OPEN_SCOPE

struct Sdf_ValueTypeImpl;

class SdfValueTypeName {
  public:
    // The invalid type name: converts to false, spelled "".
    SdfValueTypeName();
    explicit SdfValueTypeName(const Sdf_ValueTypeImpl* impl) : _impl(impl) {}

    TfToken GetAsToken() const;
    // "Color", "Point", ... or the empty token.
    TfToken GetRole() const;
    bool IsArray() const;
    bool IsScalar() const { return !IsArray(); }
    SdfValueTypeName GetScalarType() const;
    SdfValueTypeName GetArrayType() const;
    // The C++ type that values of this type hold (GfVec3f for color3f; VtArray<float> for float[]).
    const std::type_info& GetCppType() const;
    // Whether the value holds exactly that C++ type.
    bool IsValueOfType(const VtValue& value) const;

    explicit operator bool() const;
    bool operator==(const SdfValueTypeName& other) const { return _impl == other._impl; }
    bool operator!=(const SdfValueTypeName& other) const { return _impl != other._impl; }
    bool operator==(const std::string& name) const { return GetAsToken() == name; }
    bool operator==(const TfToken& name) const { return GetAsToken() == name; }

    size_t GetHash() const { return std::hash<const void*>()(_impl); }
    const Sdf_ValueTypeImpl* _GetImpl() const { return _impl; }

  private:
    const Sdf_ValueTypeImpl* _impl;
};

inline std::ostream& operator<<(std::ostream& out, const SdfValueTypeName& type) {
    return out << type.GetAsToken();
}

PXR_NAMESPACE_CLOSE_SCOPE
