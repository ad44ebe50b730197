// ParseBufferTrim: when a frame has been parsed (or has failed), gives back what an outsized
// document made the thread's parse buffers grow to. Lives on the parsing thread's stack; never
// fails.
#pragma once

#include <cstddef>

#include <quorvel/connector/FrameBuilder.h>
#include <quorvel/connector/FrameContent.h>

namespace QuorvelOmniverseConnector {

// The lists of the usual frames stay, through the short empty answers between them; those an
// outsized document (a hostile one, say) grew go, with the heap pages they leave free.
class ParseBufferTrim {
  public:
    ParseBufferTrim(size_t textSize, FrameBuilder& builder, FrameContent& content)
        : _textSize(textSize), _builder(builder), _content(content) {}
    ~ParseBufferTrim() { trimAfterFrame(_textSize, _builder, _content); }
    ParseBufferTrim(const ParseBufferTrim&) = delete;
    ParseBufferTrim& operator=(const ParseBufferTrim&) = delete;

    // Trims the thread's lists after a document of `textSize` bytes.
    static void trimAfterFrame(size_t textSize, FrameBuilder& builder, FrameContent& content);

  private:
    size_t _textSize;
    FrameBuilder& _builder;
    FrameContent& _content;
};

}  // namespace QuorvelOmniverseConnector
