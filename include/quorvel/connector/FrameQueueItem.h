// FrameQueueItem: one parsed frame, immutable once built, shared between the two threads.
// Built by the fetch thread, read without locks by whoever holds it; construction cannot fail.
#pragma once

#include <cstddef>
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
    // temporaries are moved. `bytes` is the memory the frame holds; 0: estimated from the items.
    FrameQueueItem(long id, bool isFull, std::vector<Item::Ptr> attrItems,
                   std::vector<Item::Ptr> variantItems, size_t bytes = 0)
        : id(id),
          isFull(isFull),
          attrItems(std::move(attrItems)),
          variantItems(std::move(variantItems)),
          bytes(bytes != 0 ? bytes : estimate(this->attrItems, this->variantItems)) {}

    const int64_t id;                           // the document's "id"
    const bool isFull;                          // the document's "fullFrame"
    const std::vector<Item::Ptr> attrItems;     // attribute changes and removals, in order
    const std::vector<Item::Ptr> variantItems;  // variant selections, in order
    const size_t bytes;                         // memory held, for the queue's byte bound

  private:
    // Items that own their texts: each a block of its own with five strings.
    static size_t estimate(const std::vector<Item::Ptr>& a, const std::vector<Item::Ptr>& b) {
        size_t total = sizeof(FrameQueueItem);
        for (const auto* list : {&a, &b}) {
            total += list->capacity() * sizeof(Item::Ptr);
            for (const Item::Ptr& item : *list) {
                if (item) {
                    total += 5 * sizeof(std::string) + sizeof(Item) + 64 + item->primPath.size() +
                             item->pathInsidePrim.size() + item->populationPathGlobal.size() +
                             item->attribute.size() + item->value.size();
                }
            }
        }
        return total;
    }
};

}  // namespace QuorvelOmniverseConnector
