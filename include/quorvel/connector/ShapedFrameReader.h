// ShapedFrameReader: reads frame documents of the frame's own shape with simdjson into a
// FrameContent. One per thread (forThread); any other document is a false result, for the event
// reader to read and report.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <quorvel/connector/FrameBuilder.h>
#include <quorvel/connector/FrameContent.h>

namespace simdjson::dom {
class parser;
class element;
}  // namespace simdjson::dom

namespace QuorvelOmniverseConnector {

// simdjson's structural scan is several times faster than the event parser on frames; it fills
// FrameContent exactly as EventFrameReader does. Anything else (a malformed document, a wanted
// value of another type, nesting the event parser refuses) returns false with the lists half
// filled: the caller starts over with the event parser, which reports exactly what is wrong.
// simdjson accepts no document the event parser refuses (its depth limit is the same or lower,
// and it refuses the numbers and escapes the event parser may take), so an accepted document
// means the same to both.
class ShapedFrameReader {
  public:
    static ShapedFrameReader& forThread();

    ShapedFrameReader();
    ~ShapedFrameReader();
    ShapedFrameReader(const ShapedFrameReader&) = delete;
    ShapedFrameReader& operator=(const ShapedFrameReader&) = delete;

    bool read(const std::string& text, FrameContent& content, FrameBuilder& builder);

    // Gives back the parser's buffers once they are sized for a document beyond the recent
    // frames: they take several times a document's size, and a dense outsized one (millions of
    // one-digit ids) leaves tens of megabytes of them resident. The largest recent frame fades
    // by a tenth per frame and by a hundredth per short answer (no frame), so the usual frames'
    // buffers stay through the short answers between them, and an outsized one's go within
    // three frames or a second of short answers. True when memory was given back.
    bool releaseOversized(size_t documentBytes, size_t keepBytes);

  private:
    using Field = FrameContent::Field;

    // As deep as the event parser reads (32 nested arrays), or less for objects.
    static constexpr size_t kMaxDepth = 32;
    static constexpr size_t kLeastFrameBytes = 64 * 1024;

    // The string up to its first NUL, appended to `texts`; the field records where.
    bool readText(const simdjson::dom::element& value, std::string& texts, Field& field) const;
    // Reads each element of a list with `readOne`; the list field records where the elements it
    // appended to `all` are.
    template <typename Element, typename ReadOne>
    static bool readList(const simdjson::dom::element& value, const std::vector<Element>& all,
                         Field& list, ReadOne readOne);
    // Reads a list of objects: each element is appended to `all` as an object, and
    // `readMember(element, key, value)` is called for each of its members in document order.
    template <typename Element, typename ReadMember>
    static bool readObjects(const simdjson::dom::element& value, std::vector<Element>& all,
                            Field& list, ReadMember readMember);
    bool readEntries(const simdjson::dom::element& value, Field& list);
    bool readPopulations(const simdjson::dom::element& value, Field& list);
    bool readIds(const simdjson::dom::element& value, Field& list);

    std::unique_ptr<simdjson::dom::parser> _parser;
    double _recentFrameBytes = 0;  // the largest recent frame document, fading
    std::string _padded;
    FrameContent* _content = nullptr;
    FrameBuilder* _builder = nullptr;
    bool _mayHoldNul = true;  // whether the document has a backslash
};

}  // namespace QuorvelOmniverseConnector
