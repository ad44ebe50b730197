// Item: one change of a frame (an attribute value, a variant selection or an element removal).
// A plain record: built by the fetch thread, read by the application thread after the hand-over.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace QuorvelOmniverseConnector {

class Item {
  public:
    using Ptr = std::shared_ptr<Item>;

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<Item>(std::forward<Args>(args)...);
    }

    // The strings are taken by value: a caller's strings are copied, temporaries are moved, so
    // the parser builds each text only once.
    Item(std::string primPath, std::string pathInsidePrim, std::string populationPathGlobal,
         std::string attribute, std::string value)
        : primPath(std::move(primPath)),
          pathInsidePrim(std::move(pathInsidePrim)),
          populationPathGlobal(std::move(populationPathGlobal)),
          attribute(std::move(attribute)),
          value(std::move(value)) {}

    std::string primPath;              // element prim (or, for a static item, any existing prim)
    std::string pathInsidePrim;        // target below the element prim; empty for the prim itself
    std::string populationPathGlobal;  // owning population; empty for static items
    std::string attribute;             // attribute or variant set name; empty for a removal
    std::string value;                 // value text, or the variant to select
};

}  // namespace QuorvelOmniverseConnector
