// Inside the library: one prim's authored data, shared by the stage's map and every handle.
// Authoring thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/listOp.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/sdf/reference.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>
#include <pxr/usd/usd/common.h>

PXR_NAMESPACE_OPEN_SCOPE

struct Usd_AttributeSpec {
    TfToken name;
    SdfValueTypeName typeName;
    bool custom = true;
    SdfVariability variability = SdfVariabilityVarying;
    VtValue value;  // empty: no authored value
};

struct Usd_VariantSetSpec {
    std::string name;
    std::vector<std::string> variants;
};

// Counts a stage's activation changes, the only changes that make a prim that is not removed
// unreachable: a prim found reachable since the last one still is, so checking it again need not
// walk up to the root (prims are checked before every write).
struct Usd_ActivationClock {
    std::atomic<uint64_t> now{1};

    void Tick() { now.fetch_add(1, std::memory_order_relaxed); }
};

struct Usd_PrimData : std::enable_shared_from_this<Usd_PrimData> {
    // What a lookup by path reads comes first, to share one cache line.
    bool isPseudoRoot = false;
    bool active = true;
    bool removed = false;  // removed from its stage: every handle reports invalid
    // Ancestors of a prim that is not removed are always alive (the stage holds them); a removed
    // prim never follows this pointer, and it is cleared on removal.
    Usd_PrimData* parent = nullptr;
    // The stage's clock, shared by all its prims (it outlives the stage with them), and its
    // reading when the prim was last found reachable; a relaxed atomic, as checks only read.
    std::shared_ptr<Usd_ActivationClock> clock;
    mutable std::atomic<uint64_t> reachableAt{0};

    SdfPath path;
    TfToken name;
    TfToken typeName;
    SdfSpecifier specifier = SdfSpecifierOver;
    bool activeAuthored = false;
    std::vector<Usd_PrimDataHandle> children;  // authoring order
    SdfReferenceListOp references;  // explicit or prepended items; no keys when never authored
    std::vector<Usd_AttributeSpec> attributes;  // authoring order
    std::vector<Usd_VariantSetSpec> variantSets;
    std::map<std::string, std::string> variantSelections;

    Usd_AttributeSpec* FindAttribute(const TfToken& attributeName) {
        for (Usd_AttributeSpec& authored : attributes) {
            if (authored.name == attributeName) {
                return &authored;
            }
        }
        return nullptr;
    }

    // On the stage and reachable: not removed and no inactive ancestor.
    bool IsReachable() const {
        if (removed) {
            return false;
        }
        // Every prim that is not removed has its stage's clock, which starts after 0.
        const uint64_t now = clock->now.load(std::memory_order_relaxed);
        if (reachableAt.load(std::memory_order_relaxed) == now) {
            return true;
        }
        for (const Usd_PrimData* p = parent; p; p = p->parent) {
            if (!p->active) {
                return false;
            }
        }
        reachableAt.store(now, std::memory_order_relaxed);
        return true;
    }
};

PXR_NAMESPACE_CLOSE_SCOPE
