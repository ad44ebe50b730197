// EventFrameReader: reads any frame document with Boost.JSON's event parser into a FrameContent,
// without a tree. Any thread, on its own content and builder; a malformed document throws
// boost::system::system_error, exactly as parsing it into a tree does.
#pragma once

#include <string>

#include <quorvel/connector/FrameBuilder.h>
#include <quorvel/connector/FrameContent.h>

namespace QuorvelOmniverseConnector {

class EventFrameReader {
  public:
    // Files each value the frame needs into `content` (texts into `builder`) and skips everything
    // else. A value of the wrong type is recorded, and reported when the frame is built, in the
    // order the frame's parts are read.
    static void read(const std::string& text, FrameContent& content, FrameBuilder& builder);
};

}  // namespace QuorvelOmniverseConnector
