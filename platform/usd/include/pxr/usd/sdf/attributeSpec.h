// SdfAttributeSpec: an attribute's opinions in a layer. Authoring thread only; New refuses (a
// Coding Error on stderr and a null handle) a name the prim spec already has a property of.
#pragma once

#include <string>

#include <pxr/pxr.h>
#include <pxr/usd/sdf/handle.h>
#include <pxr/usd/sdf/primSpec.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>

PXR_NAMESPACE_OPEN_SCOPE

class SdfAttributeSpec;
using SdfAttributeSpecHandle = SdfHandle<SdfAttributeSpec>;

class SdfAttributeSpec {
  public:
    static SdfAttributeSpecHandle New(const SdfPrimSpecHandle& owner, const std::string& name,
                                      const SdfValueTypeName& typeName,
                                      SdfVariability variability = SdfVariabilityVarying,
                                      bool custom = false);

    const std::string& GetName() const { return _name; }

  private:
    explicit SdfAttributeSpec(std::string name) : _name(std::move(name)) {}
    std::string _name;
};

PXR_NAMESPACE_CLOSE_SCOPE
