// Inside the runtime layer: value types as the runtime layer stores them, and the per-prim store
// of runtime values. Authoring thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/valueTypeName.h>

namespace usdrt {

struct Rt_Attribute;

enum class Rt_Storage {
    Fixed,     // `size` bytes
    Bool,      // one byte, 0 or 1
    Token,     // a token handle
    Text,      // the text's bytes, resized to fit
    Unstored,  // arrays: spelled, never stored
};

struct Rt_Type {
    std::string spelling;
    size_t size = 0;
    Rt_Storage storage = Rt_Storage::Unstored;
    pxr::SdfValueTypeName usdType;
    // USD value into the store; false when the value does not hold the type's C++ type.
    bool (*load)(const pxr::VtValue&, Rt_Attribute&) = nullptr;
    // The stored value as a USD value.
    pxr::VtValue (*save)(const Rt_Attribute&) = nullptr;

    // The runtime type of a USD value type; null for the invalid type name.
    static const Rt_Type* ForUsdType(const pxr::SdfValueTypeName& usdType);
};

// Large enough for the largest fixed value, a 4x4 double matrix.
constexpr size_t kRtMaxFixedSize = 128;

struct Rt_Attribute {
    pxr::TfToken name;
    const Rt_Type* type = nullptr;
    bool custom = true;
    bool hasValue = false;
    bool dirty = false;  // set since the last write back to the USD stage
    alignas(16) unsigned char fixed[kRtMaxFixedSize] = {};
    std::string text;
};

struct Rt_PrimData {
    // Few attributes per prim: a linear search over token handles beats hashing.
    std::vector<std::unique_ptr<Rt_Attribute>> attributes;

    Rt_Attribute* Find(const pxr::TfToken& name) const {
        for (const auto& attribute : attributes) {
            if (attribute->name == name) {
                return attribute.get();
            }
        }
        return nullptr;
    }
};

}  // namespace usdrt
