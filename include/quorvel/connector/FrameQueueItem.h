// FrameQueueItem: one parsed frame, immutable once built, shared between the two threads.
// Built by the fetch thread, read without locks by whoever holds it; construction cannot fail.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <quorvel/connector/Item.h>

namespace QuorvelOmniverseConnector {

class FrameQueueItem {
  public:
    using Ptr = std::shared_ptr<FrameQueueItem>;

    template <typename... Args>
    static Ptr makePtr(Args&&... args) {
        return std::make_shared<FrameQueueItem>(std::forward<Args>(args)...);
    }

    // The lists are taken by value: a caller's vectors are copied (the items stay shared),
    // temporaries are moved.
    FrameQueueItem(long id, bool isFull, std::vector<Item::Ptr> attrItems,
                   std::vector<Item::Ptr> variantItems)
        : id(id),
          isFull(isFull),
          attrItems(std::move(attrItems)),
          variantItems(std::move(variantItems)) {}

    const int64_t id;                           // the document's "id"
    const bool isFull;                          // the document's "fullFrame"
    const std::vector<Item::Ptr> attrItems;     // attribute changes and removals, in order
    const std::vector<Item::Ptr> variantItems;  // variant selections, in order
};

}  // namespace QuorvelOmniverseConnector
