// Item: one change of a frame (an attribute value, a variant selection or an element removal).
// A record of five text views: built by the fetch thread, read by the application thread after
// the hand-over; its texts live as long as the item's pointer (construction cannot fail).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace QuorvelOmniverseConnector {

class Item {
  public:
    using Ptr = std::shared_ptr<Item>;

    // An item that owns its five texts (the parser's items share their frame's storage instead).
    static Ptr makePtr(std::string primPath, std::string pathInsidePrim,
                       std::string populationPathGlobal, std::string attribute, std::string value);

    // Views only: whoever makes the item keeps the texts alive as long as the item.
    Item(std::string_view primPath, std::string_view pathInsidePrim,
         std::string_view populationPathGlobal, std::string_view attribute, std::string_view value)
        : primPath(primPath),
          pathInsidePrim(pathInsidePrim),
          populationPathGlobal(populationPathGlobal),
          attribute(attribute),
          value(value) {}

    std::string_view primPath;              // element prim (or, for a static item, any prim)
    std::string_view pathInsidePrim;        // target below the element prim; empty for itself
    std::string_view populationPathGlobal;  // owning population; empty for static items
    std::string_view attribute;             // attribute or variant set name; empty: a removal
    std::string_view value;                 // value text, or the variant to select
};

namespace detail {

// The texts and the item that views them, in one block that is never moved.
struct OwnedItemTexts {
    OwnedItemTexts(std::string a, std::string b, std::string c, std::string d, std::string e)
        : texts{std::move(a), std::move(b), std::move(c), std::move(d), std::move(e)},
          item(texts[0], texts[1], texts[2], texts[3], texts[4]) {}
    OwnedItemTexts(const OwnedItemTexts&) = delete;
    OwnedItemTexts& operator=(const OwnedItemTexts&) = delete;

    std::string texts[5];
    Item item;
};

}  // namespace detail

inline Item::Ptr Item::makePtr(std::string primPath, std::string pathInsidePrim,
                               std::string populationPathGlobal, std::string attribute,
                               std::string value) {
    const auto owned = std::make_shared<detail::OwnedItemTexts>(
        std::move(primPath), std::move(pathInsidePrim), std::move(populationPathGlobal),
        std::move(attribute), std::move(value));
    return Ptr(owned, &owned->item);
}

}  // namespace QuorvelOmniverseConnector
