// omni::fabric::UsdStageId and StageReaderWriterId (from omni/fabric/IFabric.h, as clients take
// them): the ids that name a USD stage (its stage cache id) and a Fabric stage reader-writer.
// Plain values, any thread; 0 names nothing.
#pragma once

#include <cstdint>

namespace omni {
namespace fabric {

struct UsdStageId {
    uint64_t id = 0;

    constexpr UsdStageId() = default;
    constexpr explicit UsdStageId(uint64_t value) : id(value) {}
    bool operator==(const UsdStageId& other) const { return id == other.id; }
    bool operator!=(const UsdStageId& other) const { return id != other.id; }
};

struct StageReaderWriterId {
    uint64_t id = 0;
};

}  // namespace fabric
}  // namespace omni
