/*
 * Parses a frame's JSON with a per-thread simdjson parser straight into FrameContent's flat
 * tables. Each list becomes a Field giving an offset and count into a shared vector, and each text
 * a Field giving an offset and length into a shared string. read walks the top-level keys and
 * hands nested arrays to the inline readers, which reach the content and builder through members
 * that read sets, so they work only during a read call. releaseOversized drops buffers that
 * outgrow recent frames.
 */
#include <quorvel/connector/ShapedFrameReader.h>

#include <algorithm>
#include <cstring>

#include <simdjson.h>

#include <quorvel/connector/OversizedBuffer.h>

namespace QuorvelOmniverseConnector {

namespace {

// Document strings count up to their first NUL: the simulator's texts are C strings.
std::string_view beforeNul(std::string_view text) {
    // With no NUL, find returns npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

}  // namespace

ShapedFrameReader& ShapedFrameReader::forThread() {
    // One reader per thread keeps its parser and padded buffer across that thread's frames.
    thread_local ShapedFrameReader reader;
    return reader;
}

ShapedFrameReader::ShapedFrameReader() = default;
ShapedFrameReader::~ShapedFrameReader() = default;

// The readers below are called per entry and per text, and only from this file: inline, as they
// were when they were written in the class.

bool ShapedFrameReader::read(const std::string& text, FrameContent& content,
                             FrameBuilder& builder) {
    if (!_parser) {
        _parser = std::make_unique<simdjson::dom::parser>();
        // Sized for the first text it sees. A failed allocation leaves no parser, so the next call
        // tries again.
        if (_parser->allocate(text.size(), kMaxDepth) != simdjson::SUCCESS) {
            _parser.reset();
            return false;
        }
    }
    // simdjson reads up to SIMDJSON_PADDING bytes past the text: the string's own spare
    // capacity serves when it has that much (the fetch thread's answers do), otherwise a
    // padded copy.
    simdjson::padded_string_view view;
    // The full capacity is passed as the view's bound, so simdjson may read past size but never
    // beyond the allocation.
    if (text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING) {
        view = simdjson::padded_string_view(text.data(), text.size(), text.capacity());
    } else {
        _padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
        _padded.assign(text);
        view = simdjson::padded_string_view(_padded.data(), _padded.size(), _padded.capacity());
    }
    simdjson::dom::object root;
    if (_parser->parse(view).get(root) != simdjson::SUCCESS) {
        return false;
    }
    // A valid document holds no raw control characters, so a NUL in a string can only come
    // from an escape: without a backslash anywhere, no string needs looking through for one.
    _mayHoldNul = std::memchr(text.data(), '\\', text.size()) != nullptr;
    _content = &content;
    _builder = &builder;
    FrameContent::Root& frame = content.root;
    frame.isObject = true;
    // Keys other than the five below are skipped, and a wrong type in any of them fails the whole
    // read.
    for (const simdjson::dom::key_value_pair field : root) {
        const simdjson::dom::element& value = field.value;
        if (field.key == "id") {
            if (value.get_int64().get(frame.frameId) != simdjson::SUCCESS) {
                return false;
            }
            frame.id = Field{true, true, {}};
        } else if (field.key == "fullFrame") {
            if (value.get_bool().get(frame.isFull) != simdjson::SUCCESS) {
                return false;
            }
            frame.fullFrame = Field{true, true, {}};
        } else if (field.key == "staticsAttributes") {
            if (!readEntries(value, frame.staticsAttributes)) {
                return false;
            }
        } else if (field.key == "staticsVariants") {
            if (!readEntries(value, frame.staticsVariants)) {
                return false;
            }
        } else if (field.key == "populations") {
            if (!readPopulations(value, frame.populations)) {
                return false;
            }
        }
    }
    return true;
}

bool ShapedFrameReader::releaseOversized(size_t documentBytes, size_t keepBytes) {
    // While frames are at least kLeastFrameBytes, the recent size decays 10% per frame; for
    // smaller frames it decays 1% per frame, and it never falls below the current frame. Example:
    // recent 10 MB and a 2 MB frame of at least that size give max(2, 9) = 9 MB, so a parser up to
    // 11.25 MB is kept.
    const double fade = documentBytes >= kLeastFrameBytes ? 0.9 : 0.99;
    _recentFrameBytes = std::max(static_cast<double>(documentBytes), _recentFrameBytes * fade);
    const double kept = std::max(1.25 * _recentFrameBytes, double{kLeastFrameBytes});
    // Dropping the parser makes the next read allocate a fresh one sized to that text.
    const bool parser = _parser && static_cast<double>(_parser->capacity()) > kept;
    if (parser) {
        _parser.reset();
    }
    const bool padded = OversizedBuffer::release(_padded, keepBytes);
    return parser || padded;
}

inline bool ShapedFrameReader::readText(const simdjson::dom::element& value, std::string& texts,
                                        Field& field) const {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return false;
    }
    if (_mayHoldNul) {
        text = beforeNul(text);
    }
    // The Field records where the text will start in the shared string and its length, before the
    // append puts it there.
    field = Field{true, true, {texts.size(), text.size()}};
    texts.append(text);
    return true;
}

template <typename Element, typename ReadOne>
inline bool ShapedFrameReader::readList(const simdjson::dom::element& value,
                                        const std::vector<Element>& all, Field& list,
                                        ReadOne readOne) {
    simdjson::dom::array elements;
    if (value.get_array().get(elements) != simdjson::SUCCESS) {
        return false;
    }
    // Elements appended from here on by readOne belong to this list, so the offset and count cover
    // exactly them.
    const size_t offset = all.size();
    for (const simdjson::dom::element element : elements) {
        if (!readOne(element)) {
            return false;
        }
    }
    // Example: 3 elements already stored and 2 read here give offset 3 and count 2.
    list = Field{true, true, {offset, all.size() - offset}};
    return true;
}

template <typename Element, typename ReadMember>
inline bool ShapedFrameReader::readObjects(const simdjson::dom::element& value,
                                           std::vector<Element>& all, Field& list,
                                           ReadMember readMember) {
    return readList(value, all, list, [&](const simdjson::dom::element& element) {
        simdjson::dom::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) {
            return false;
        }
        const size_t index = all.size();
        all.emplace_back().isObject = true;
        for (const simdjson::dom::key_value_pair member : object) {
            // By index, which stays valid whatever a member's reader appends.
            if (!readMember(all[index], member.key, member.value)) {
                return false;
            }
        }
        return true;
    });
}

inline bool ShapedFrameReader::readEntries(const simdjson::dom::element& value, Field& list) {
    return readObjects(
        value, _content->entries, list,
        [&](FrameContent::Entry& entry, std::string_view key, const simdjson::dom::element& field) {
            // Ids go to the content's id texts, apart from the builder's texts that hold paths,
            // names and values; other keys are accepted and ignored.
            std::string& texts = _builder->texts();
            return key == "id"          ? readText(field, _content->idTexts, entry.id)
                   : key == "path"      ? readText(field, texts, entry.path)
                   : key == "fieldName" ? readText(field, texts, entry.fieldName)
                   : key == "value"     ? readText(field, texts, entry.value)
                                        : true;
        });
}

inline bool ShapedFrameReader::readPopulations(const simdjson::dom::element& value, Field& list) {
    return readObjects(value, _content->populations, list,
                       [&](FrameContent::Population& population, std::string_view key,
                           const simdjson::dom::element& field) {
                           // Attribute and variant lists go through readEntries, so a population's
                           // entries share the entries vector with static ones, as one contiguous
                           // run per list.
                           return key == "path"
                                      ? readText(field, _builder->texts(), population.path)
                                  : key == "ids"        ? readIds(field, population.ids)
                                  : key == "attributes" ? readEntries(field, population.attributes)
                                  : key == "variants"   ? readEntries(field, population.variants)
                                                        : true;
                       });
}

inline bool ShapedFrameReader::readIds(const simdjson::dom::element& value, Field& list) {
    std::vector<Field>& all = _content->ids;
    return readList(value, all, list, [&](const simdjson::dom::element& element) {
        // Each id's Field is appended first and then filled by readText; the list's count comes
        // from how many Fields were added.
        return readText(element, _content->idTexts, all.emplace_back());
    });
}

}  // namespace QuorvelOmniverseConnector
