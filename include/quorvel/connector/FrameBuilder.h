// FrameBuilder: collects one frame's items as it is parsed, every text in one buffer, and makes
// the frame from them. One per thread (forThread); a frame whose texts outgrow their bound throws
// std::length_error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <quorvel/connector/FrameQueueItem.h>

namespace QuorvelOmniverseConnector {

// Every text goes into one buffer and items record where, so a frame of thousands of items is a
// handful of blocks instead of four per item. The buffer and the item records become the frame's
// storage; their lists are reused by the next frame.
class FrameBuilder {
  public:
    struct Span {
        size_t offset = 0;
        size_t size = 0;
    };

    // The thread's builder, emptied, for a document of `textSize` bytes.
    static FrameBuilder& forThread(size_t textSize);

    Span add(std::string_view text) {
        const Span span{_texts.size(), text.size()};
        _texts.append(text);
        return span;
    }
    std::string text(Span span) const { return _texts.substr(span.offset, span.size); }
    // A relative element id hangs off its population's path.
    Span addJoined(Span head, std::string_view tail) {
        const Span span{_texts.size(), head.size + tail.size()};
        _texts.append(_texts, head.offset, head.size);
        _texts.append(tail);
        return span;
    }
    // The same for an element item. Every item repeats its population's path, so a small
    // document (a long path, many entries) could ask for gigabytes: past the bound the frame
    // fails. Removal items are not bounded here: their ids were listed by earlier frames, and
    // failing them would keep those ids, and the failure, for every later frame.
    Span addItemPath(Span head, std::string_view tail) {
        if (head.size + tail.size() > _textBound - std::min(_textBound, _texts.size())) {
            throwTextBound();
        }
        return addJoined(head, tail);
    }

    // A document string written straight into the buffer, possibly in pieces.
    size_t textEnd() const { return _texts.size(); }
    void appendText(std::string_view piece) { _texts.append(piece); }
    std::string& texts() { return _texts; }

    void attrItem(Span primPath, Span pathInside, Span population, Span attribute, Span value) {
        _attr.push_back({primPath, pathInside, population, attribute, value});
    }
    void variantItem(Span primPath, Span pathInside, Span population, Span attribute, Span value) {
        _variant.push_back({primPath, pathInside, population, attribute, value});
    }
    void reserve(size_t attrCount, size_t variantCount) {
        _attr.reserve(attrCount);
        _variant.reserve(variantCount);
    }

    // The frame, viewing the texts collected; the builder keeps its item lists for the next one.
    FrameQueueItem::Ptr build(int64_t id, bool isFull);

    // Gives back the memory one outsized document made these lists grow to.
    bool trim(size_t keepBytes);

  private:
    struct Pending {
        Span primPath, pathInside, population, attribute, value;
    };
    // What a frame's items view: held by every item's pointer.
    struct Storage {
        std::string texts;
        std::vector<Item> items;
    };

    // A frame's texts may take this many times its document, or the least bound below.
    static constexpr size_t kTextsPerDocumentByte = 64;
    static constexpr size_t kLeastTextBound = size_t{64} << 20;

    [[noreturn]] void throwTextBound() const;

    std::string _texts;
    size_t _textBound = kLeastTextBound;
    std::vector<Pending> _attr;
    std::vector<Pending> _variant;
};

}  // namespace QuorvelOmniverseConnector
