// SdfSchema: what scene description allows; here, finding a value type by its .usda name.
// Any thread; read-only tables; an unknown name gives the invalid type name.
#pragma once

#include <string>

#include <pxr/base/tf/token.h>
#include <pxr/pxr.h>
#include <pxr/usd/sdf/valueTypeName.h>

PXR_NAMESPACE_OPEN_SCOPE

class SdfSchema {
  public:
    static const SdfSchema& GetInstance();
    // The type of that .usda name ("float3", "token[]"); the invalid type name when unknown.
    SdfValueTypeName FindType(const std::string& name) const;
    SdfValueTypeName FindType(const TfToken& name) const { return FindType(name.GetString()); }
};

PXR_NAMESPACE_CLOSE_SCOPE
