#include <quorvel/connector/FrameBuilder.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include <quorvel/connector/OversizedBuffer.h>

namespace QuorvelOmniverseConnector {

FrameBuilder& FrameBuilder::forThread(size_t textSize) {
    thread_local FrameBuilder builder;
    builder._texts.clear();
    // The texts take less than the document: values, names and ids lose their JSON around them,
    // and relative ids gain the population path, which is shorter. Grown to the exact size
    // (reserve would double it), so that it stays within what the trim after parsing keeps.
    if (builder._texts.capacity() < textSize + 4096) {
        std::string grown;
        grown.reserve(textSize + 4096);
        builder._texts.swap(grown);
    }
    builder._attr.clear();
    builder._variant.clear();
    builder._textBound = std::max(kLeastTextBound, kTextsPerDocumentByte * textSize);
    return builder;
}

void FrameBuilder::throwTextBound() const {
    throw std::length_error("the frame's texts take more than " + std::to_string(_textBound) +
                            " bytes: its population paths are joined with too many ids");
}

FrameQueueItem::Ptr FrameBuilder::build(int64_t id, bool isFull) {
    auto storage = std::make_shared<Storage>();
    // The texts go with the frame as they are, a copy of megabytes saved; the next frame
    // reserves its own.
    storage->texts.swap(_texts);
    storage->items.reserve(_attr.size() + _variant.size());
    const std::string_view texts(storage->texts);
    const auto view = [texts](Span span) { return texts.substr(span.offset, span.size); };
    for (const auto* list : {&_attr, &_variant}) {
        for (const Pending& p : *list) {
            storage->items.emplace_back(view(p.primPath), view(p.pathInside), view(p.population),
                                        view(p.attribute), view(p.value));
        }
    }
    std::vector<Item::Ptr> attrItems;
    std::vector<Item::Ptr> variantItems;
    attrItems.reserve(_attr.size());
    variantItems.reserve(_variant.size());
    for (size_t i = 0; i < storage->items.size(); ++i) {
        (i < _attr.size() ? attrItems : variantItems).emplace_back(storage, &storage->items[i]);
    }
    const size_t bytes = sizeof(Storage) + sizeof(FrameQueueItem) + storage->texts.capacity() +
                         storage->items.capacity() * sizeof(Item) +
                         (attrItems.capacity() + variantItems.capacity()) * sizeof(Item::Ptr);
    return FrameQueueItem::makePtr(id, isFull, std::move(attrItems), std::move(variantItems),
                                   bytes);
}

bool FrameBuilder::trim(size_t keepBytes) {
    const bool texts = OversizedBuffer::release(_texts, keepBytes);
    const bool attr = OversizedBuffer::release(_attr, keepBytes);
    const bool variant = OversizedBuffer::release(_variant, keepBytes);
    return texts || attr || variant;
}

}  // namespace QuorvelOmniverseConnector
