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

#include <omni/fabric/IPath.h>
#include <omni/fabric/Token.h>
#include <omni/fabric/Type.h>
#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/valueTypeName.h>
#include <pxr/usd/usd/common.h>
#include <pxr/usd/usd/prim.h>
#include <usdrt/scenegraph/usd/sdf/valueTypeName.h>
#include <usdrt/scenegraph/usd/usd/primRef.h>
#include <boost/container/small_vector.hpp>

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
    omni::fabric::Type fabricType;
    const std::type_info* cppType = nullptr;  // the USD library's C++ type of a value
    const std::type_info* rtType = nullptr;   // the runtime layer's, as Set and Get take it
    // Whether a USD value holds this type's C++ type.
    bool (*holds)(const pxr::VtValue&) = nullptr;
    // Fixed-size types only: `size` stored bytes as a USD value, and a USD value holding the C++
    // type into `size` bytes.
    pxr::VtValue (*bytesIn)(const void* data) = nullptr;
    void (*bytesOut)(const pxr::VtValue& value, void* data) = nullptr;

    // The runtime type of a USD value type; null for the invalid type name.
    static const Rt_Type* ForUsdType(const pxr::SdfValueTypeName& usdType);
    // The runtime type of a runtime type name; null for one this layer does not store.
    static const Rt_Type* ForTypeName(const SdfValueTypeName& typeName);
    // Bytes of one fixed-size value; 0 for text and array types.
    size_t StorageSize() const { return storage != Rt_Storage::Text ? size : 0; }
};

struct Rt_Attribute {
    // The name, counted: the attribute holds it for as long as it exists.
    omni::fabric::Token name;
    pxr::TfToken usdName;  // the same name for writing back to the USD stage
    const Rt_Type* type = nullptr;
    bool custom = true;
    // The largest fixed-size value: a 4x4 double matrix.
    static constexpr size_t kMaxFixedSize = 128;
    // A fixed-size value as the runtime layer stores it: its bytes, in place, overwritten by
    // every write; hasBytes false: no value.
    alignas(16) unsigned char bytes[kMaxFixedSize];
    bool hasBytes = false;
    pxr::VtValue text;  // a text value (string or asset path); empty: no value
    // A token attribute's value, counted: the text lives while the value does.
    omni::fabric::Token tokenValue;
    bool dirty = false;  // set since the last write back to the USD stage

    bool HasValue() const {
        switch (type->storage) {
            case Rt_Storage::Token:
                return !tokenValue.isEmpty();
            case Rt_Storage::Text:
                return !text.IsEmpty();
            default:
                return hasBytes;
        }
    }
};

struct Rt_StageStore;

// One prim's entry, addressed by path as the runtime layer addresses prims: the USD prim it was
// brought in from and the runtime values set on it. The prim leaves the runtime stage when that
// USD prim goes (removed, or under an inactive ancestor); a lookup of its path brings in the USD
// prim then at that path, and the entry keeps the values it had.
struct Rt_PrimData : Rt_Counted {
    std::string path;
    omni::fabric::PathC pathHandle;
    pxr::UsdPrim prim;
    bool inRuntime = false;  // brought in, and its USD prim still valid when last looked at
    std::weak_ptr<Rt_StageStore> store;
    Rt_StageStore* storeAddress = nullptr;  // `store`'s, for LiveStore

    // Few attributes per prim: a linear search over token handles beats hashing. The handles
    // sit side by side (attributeKeys[i] is attributes[i]'s), and the first few in the entry
    // itself, so the search reads no block of its own.
    static constexpr size_t kInlineAttributes = 6;
    boost::container::small_vector<std::unique_ptr<Rt_Attribute>, kInlineAttributes> attributes;
    boost::container::small_vector<uint64_t, kInlineAttributes> attributeKeys;

    // By the name's raw handle: a lookup takes no reference.
    Rt_Attribute* Find(omni::fabric::TokenC name) const {
        const uint64_t key = name.token & ~omni::fabric::Token::kImmortalBit;
        if (key == 0) {
            return nullptr;
        }
        for (size_t i = 0; i < attributeKeys.size(); ++i) {
            if (attributeKeys[i] == key) {
                return attributes[i].get();
            }
        }
        return nullptr;
    }
    void Add(std::unique_ptr<Rt_Attribute> attribute) {
        attributeKeys.push_back(attribute->name._Key());
        attributes.push_back(std::move(attribute));
    }
    // The store while it lives, without taking a reference: every write of a moved prim asks
    // for the layer's names, and a reference taken and dropped each time is two atomic
    // operations. Authoring thread only, as the store is.
    Rt_StageStore* LiveStore() const { return store.expired() ? nullptr : storeAddress; }
    // Whether the prim is in the runtime stage; it leaves it for good when its USD prim went.
    bool IsLive() {
        if (inRuntime && !prim.IsValid()) {
            inRuntime = false;
        }
        return inRuntime;
    }
};

// The runtime values of one stage, shared by every attach to it; lives while the stage is in the
// stage cache.
struct Rt_StageStore : std::enable_shared_from_this<Rt_StageStore> {
    // The store of the stage with that id, made on first use; stores of stages that left the
    // cache are dropped on the way.
    static std::shared_ptr<Rt_StageStore> ForStage(long int stageId);

    // The entry held for that path text, if its prim is in the runtime stage.
    Rt_PrimRef FindLive(std::string_view path);
    // The entry of a valid USD prim, brought into the runtime stage with the attributes the USD
    // prim has now: the one held for its path, or a new one.
    Rt_PrimRef EntryFor(const pxr::UsdPrim& prim);

    long int stageId = -1;
    // The runtime layer's own attribute names, made once per stage.
    omni::fabric::Token worldMatrixName =
        omni::fabric::Token::createImmortal("omni:fabric:worldMatrix");
    omni::fabric::Token worldPositionName = omni::fabric::Token::createImmortal("_worldPosition");
    omni::fabric::Token worldOrientationName =
        omni::fabric::Token::createImmortal("_worldOrientation");
    omni::fabric::Token worldScaleName = omni::fabric::Token::createImmortal("_worldScale");
    std::vector<Rt_PrimRef> Entries() const;

  private:
    // Drops entries whose prim left the stage, once the map has doubled since the last sweep.
    void SweepWhenGrown();
    // Adds the USD prim's attributes that the entry does not hold yet.
    static void BringInAttributes(Rt_PrimData& entry);

    // Keys view the path text of their own entry.
    std::unordered_map<std::string_view, Rt_PrimRef> _prims;
    size_t _sweepAt = 1024;
};

inline Rt_PrimData* Rt_PrimRef::get() const noexcept {
    return static_cast<Rt_PrimData*>(_entry);
}

}  // namespace usdrt
