// DelayedUpdate: an attribute write (or a variant selection below the element's prim) held back
// until the element's prim has been shown. A plain record; application thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QuorvelOmniverseConnector {

struct DelayedUpdate {
    using Ptr = std::shared_ptr<DelayedUpdate>;
    static Ptr makePtr(const DelayedUpdate& update) {
        return std::make_shared<DelayedUpdate>(update);
    }
    DelayedUpdate(std::string name, std::string value, std::string pathInsidePrim = "",
                  bool variant = false)
        : name(std::move(name)),
          value(std::move(value)),
          pathInsidePrim(std::move(pathInsidePrim)),
          variant(variant) {}

    std::string name;   // the attribute, or the variant set
    std::string value;  // the value text, or the variant
    // The item's target below the element's prim, so the write lands where the item said.
    std::string pathInsidePrim;
    bool variant;
};

using DelayedUpdateList = std::vector<DelayedUpdate::Ptr>;

}  // namespace QuorvelOmniverseConnector
