// Inside the runtime layer: value types as the runtime layer stores them, and the runtime store of
// each stage (its prims by path, each with its runtime values). Authoring thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/valueTypeName.h>
#include <pxr/usd/usd/common.h>
#include <pxr/usd/usd/prim.h>

namespace usdrt {

enum class Rt_Storage {
    Fixed,     // a value of `size` bytes
    Bool,      // one byte, 0 or 1
    Token,     // a token
    Text,      // text of any length
    Unstored,  // arrays: spelled, never stored
};

struct Rt_Type {
    std::string spelling;
    size_t size = 0;
    Rt_Storage storage = Rt_Storage::Unstored;
    pxr::SdfValueTypeName usdType;
    const std::type_info* cppType = nullptr;
    // Whether a USD value holds this type's C++ type.
    bool (*holds)(const pxr::VtValue&) = nullptr;
    // A value of the C++ type at `data` as a USD value.
    pxr::VtValue (*copyIn)(const void* data) = nullptr;
    // The held value into `data`, which has room for the C++ type.
    void (*copyOut)(const pxr::VtValue& value, void* data) = nullptr;
    // The same for `size` bytes of another type; null when the C++ type may not be copied as
    // bytes.
    pxr::VtValue (*bytesIn)(const void* data) = nullptr;
    void (*bytesOut)(const pxr::VtValue& value, void* data) = nullptr;

    // The runtime type of a USD value type; null for the invalid type name.
    static const Rt_Type* ForUsdType(const pxr::SdfValueTypeName& usdType);
};

struct Rt_Attribute {
    pxr::TfToken name;
    const Rt_Type* type = nullptr;
    bool custom = true;
    pxr::VtValue value;  // empty: no value
    bool dirty = false;  // set since the last write back to the USD stage
};

struct Rt_StageStore;

// One prim's entry, addressed by path as the runtime layer addresses prims: the USD prim now at
// that path and the runtime values set on it. When USD replaces the prim (it was removed and made
// again, or an ancestor was deactivated and activated again), the entry takes the new prim and
// keeps its values.
struct Rt_PrimData {
    std::string path;
    pxr::UsdPrim prim;
    std::weak_ptr<Rt_StageStore> store;
    // Few attributes per prim: a linear search over tokens beats hashing.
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

// The runtime values of one stage, shared by every attach to it; lives while the stage is in the
// stage cache.
struct Rt_StageStore : std::enable_shared_from_this<Rt_StageStore> {
    // The store of the stage with that id, made on first use; stores of stages that left the
    // cache are dropped on the way.
    static std::shared_ptr<Rt_StageStore> ForStage(long int stageId);

    // The entry held for that path text, if a prim is on the stage there.
    std::shared_ptr<Rt_PrimData> FindLive(std::string_view path);
    // The entry of a valid USD prim: the one held for its path (now showing this prim), or a new
    // one.
    std::shared_ptr<Rt_PrimData> EntryFor(const pxr::UsdPrim& prim);
    // Whether a prim is on the stage at the entry's path; the entry takes it when USD replaced
    // the one it had.
    bool IsLive(Rt_PrimData& entry) const;

    long int stageId = -1;
    std::vector<std::shared_ptr<Rt_PrimData>> Entries() const;

  private:
    // Drops entries whose prim left the stage, once the map has doubled since the last sweep.
    void SweepWhenGrown();

    // Keys view the path text of their own entry.
    std::unordered_map<std::string_view, std::shared_ptr<Rt_PrimData>> _prims;
    size_t _sweepAt = 1024;
};

}  // namespace usdrt
