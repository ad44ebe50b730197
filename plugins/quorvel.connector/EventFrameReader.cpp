/*
 * Reads a frame document in one pass of the JSON library's event parser, building no tree. The
 * handler keeps a stack of open objects and arrays, each holding its own role in the frame and the
 * role of its next value. Keys set that role, and each value is filed by it: entry and population
 * objects are appended to FrameContent's lists, and each list keeps an offset and size into them.
 * Ids go to the id texts and other strings to the builder's texts. Values under unknown keys,
 * whole subtrees included, are ignored. A document the event parser rejects is parsed again as a
 * tree, so it fails the way the tree parser fails.
 */
#include <quorvel/connector/EventFrameReader.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

namespace QuorvelOmniverseConnector {

namespace {

namespace json = boost::json;

using Field = FrameContent::Field;

// The event parser's handler: files each value the frame needs into FrameContent and skips
// everything else. It never fails; a value of the wrong type is recorded, and reported when
// the frame is built, in the order the frame's parts are read.
class FrameEvents {
  public:
    // The library's basic_parser requires its handler to declare these limits; they are set to the
    // library's own maximums.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    // The document is kept only so that a string piece can be told apart as pointing into it or
    // into the parser's own buffer.
    FrameEvents(std::string_view document, FrameContent& content, FrameBuilder& builder)
        : _content(content), _builder(builder), _document(document) {
        _nesting.reserve(8);
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) {
        // The object's role comes from the key or list it sits in. Static and element entry
        // objects both become element entries, so both recognize the same keys.
        const Slot slot = next();
        Slot object = Slot::skip;
        if (slot == Slot::root) {
            _content.root.isObject = true;
            object = Slot::root;
        } else if (slot == Slot::staticEntry || slot == Slot::elementEntry) {
            _content.entries.emplace_back().isObject = true;
            object = Slot::elementEntry;
        } else if (slot == Slot::population) {
            _content.populations.emplace_back().isObject = true;
            object = Slot::population;
        } else {
            // An object where a string, number or list was wanted is recorded as a wrong type.
            // Under a skipped key it is just pushed as a skip container, whose keys all map to
            // skip.
            unwanted(slot);
        }
        _nesting.push_back({object, Slot::skip});
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        _nesting.pop_back();
        return true;
    }

    bool on_array_begin(json::error_code&) {
        const Slot slot = next();
        Slot element = Slot::skip;
        // The offset is the list's length when the array opens, and the end handler measures the
        // length again. Example: three static attributes are appended, then staticsVariants opens
        // at offset 3; after two more objects its size is 5 - 3 = 2.
        size_t offset = 0;
        switch (slot) {
            case Slot::staticsAttributes:
            case Slot::staticsVariants:
                element = Slot::staticEntry;
                offset = _content.entries.size();
                break;
            case Slot::populations:
                element = Slot::population;
                offset = _content.populations.size();
                break;
            case Slot::ids:
                element = Slot::id;
                offset = _content.ids.size();
                break;
            case Slot::attributes:
            case Slot::variants:
                element = Slot::elementEntry;
                offset = _content.entries.size();
                break;
            default:
                unwanted(slot);
                // An array in any other place is pushed as a skip container, so nothing inside it
                // is filed.
                _nesting.push_back({Slot::skip, Slot::skip});
                return true;
        }
        *field(slot) = Field{true, true, {offset, 0}};
        _nesting.push_back({slot, element});
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        // A list whose bad element stopped further appends gets a size that counts elements up to
        // and including that element.
        const Slot array = _nesting.back().container;
        _nesting.pop_back();
        if (array != Slot::skip) {
            FrameBuilder::Span& range = field(array)->span;
            range.size = listSize(array) - range.offset;
        }
        return true;
    }

    bool on_key_part(json::string_view piece, std::size_t, json::error_code&) {
        // Pieces gather here when the parser hands a key over in more than one part.
        _key.append(piece.data(), piece.size());
        return true;
    }
    bool on_key(json::string_view last, std::size_t, json::error_code&) {
        std::string_view key(last.data(), last.size());
        if (!_key.empty()) {
            _key.append(key);
            key = _key;
        }
        Nesting& object = _nesting.back();
        // The key, read in the open object's role, chooses the role of the value that follows.
        object.slot = keySlot(object.container, key);
        _key.clear();
        return true;
    }

    bool on_string_part(json::string_view piece, std::size_t, json::error_code&) {
        // A piece of an unwanted string is not stored; the last piece reports it.
        appendText(next(), piece);
        return true;
    }
    bool on_string(json::string_view last, std::size_t, json::error_code&) {
        const Slot slot = next();
        if (!appendText(slot, last)) {
            unwanted(slot);
            return true;
        }
        // The span is taken in the string the text was appended to: FrameContent's id texts for
        // ids, the builder's texts for everything else.
        const FrameBuilder::Span span =
            endText(isIdText(slot) ? _content.idTexts : _builder.texts());
        if (slot == Slot::id) {
            _content.ids.push_back({true, true, span});
        } else {
            *field(slot) = Field{true, true, span};
        }
        return true;
    }

    bool on_number_part(json::string_view, json::error_code&) { return true; }
    // Only the frame's id is wanted as a number. A number in any other wanted place is a wrong
    // type.
    bool on_int64(std::int64_t number, json::string_view, json::error_code&) {
        const Slot slot = next();
        if (slot == Slot::frameId) {
            _content.root.id = Field{true, true, {}};
            _content.root.frameId = number;
        } else {
            unwanted(slot);
        }
        return true;
    }
    // A number past the int64 range comes here, and it is never wanted, not even as the frame id.
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) {
        unwanted(next());
        return true;
    }
    bool on_double(double, json::string_view, json::error_code&) {
        unwanted(next());
        return true;
    }
    bool on_bool(bool flag, json::error_code&) {
        const Slot slot = next();
        if (slot == Slot::fullFrame) {
            _content.root.fullFrame = Field{true, true, {}};
            _content.root.isFull = flag;
        } else {
            unwanted(slot);
        }
        return true;
    }
    bool on_null(json::error_code&) {
        unwanted(next());
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

  private:
    // What the next value is to the frame.
    enum class Slot {
        skip,
        root,
        frameId,
        fullFrame,
        staticsAttributes,
        staticsVariants,
        populations,
        // The role of each element of a statics list. The object opened there then becomes an
        // elementEntry.
        staticEntry,
        population,
        populationPath,
        ids,
        attributes,
        variants,
        id,
        elementEntry,
        entryId,
        entryPath,
        fieldName,
        value,
    };

    // An open object or array: what it is, and what its current key's value (or each element)
    // is to the frame.
    struct Nesting {
        Slot container;
        // Each key resets this. For an array it holds the element role, or skip after a bad
        // element.
        Slot slot;
    };

    Slot next() const { return _nesting.empty() ? Slot::root : _nesting.back().slot; }

    static Slot keySlot(Slot object, std::string_view key) {
        switch (object) {
            case Slot::root:
                return key == "id"                  ? Slot::frameId
                       : key == "fullFrame"         ? Slot::fullFrame
                       : key == "staticsAttributes" ? Slot::staticsAttributes
                       : key == "staticsVariants"   ? Slot::staticsVariants
                       : key == "populations"       ? Slot::populations
                                                    : Slot::skip;
            case Slot::population:
                return key == "path"         ? Slot::populationPath
                       : key == "ids"        ? Slot::ids
                       : key == "attributes" ? Slot::attributes
                       : key == "variants"   ? Slot::variants
                                             : Slot::skip;
            case Slot::elementEntry:
                return key == "id"          ? Slot::entryId
                       : key == "path"      ? Slot::entryPath
                       : key == "fieldName" ? Slot::fieldName
                       : key == "value"     ? Slot::value
                                            : Slot::skip;
            default:
                return Slot::skip;
        }
    }

    // A population's or entry's fields belong to the last one appended, which is the object
    // currently open.
    Field* field(Slot slot) {
        FrameContent::Root& root = _content.root;
        switch (slot) {
            case Slot::frameId:
                return &root.id;
            case Slot::fullFrame:
                return &root.fullFrame;
            case Slot::staticsAttributes:
                return &root.staticsAttributes;
            case Slot::staticsVariants:
                return &root.staticsVariants;
            case Slot::populations:
                return &root.populations;
            case Slot::populationPath:
                return &_content.populations.back().path;
            case Slot::ids:
                return &_content.populations.back().ids;
            case Slot::attributes:
                return &_content.populations.back().attributes;
            case Slot::variants:
                return &_content.populations.back().variants;
            case Slot::entryId:
                return &_content.entries.back().id;
            case Slot::entryPath:
                return &_content.entries.back().path;
            case Slot::fieldName:
                return &_content.entries.back().fieldName;
            case Slot::value:
                return &_content.entries.back().value;
            default:
                return nullptr;
        }
    }

    size_t listSize(Slot array) const {
        switch (array) {
            case Slot::populations:
                return _content.populations.size();
            case Slot::ids:
                return _content.ids.size();
            default:
                return _content.entries.size();
        }
    }

    static bool isIdText(Slot slot) { return slot == Slot::id || slot == Slot::entryId; }

    // Appends a piece of a string the frame wants; false for any other string.
    bool appendText(Slot slot, json::string_view piece) {
        const std::string_view text(piece.data(), piece.size());
        if (isIdText(slot)) {
            if (!_inText) {
                _textStart = _content.idTexts.size();
            }
            _content.idTexts.append(text);
        } else if (slot == Slot::populationPath || slot == Slot::entryPath ||
                   slot == Slot::fieldName || slot == Slot::value) {
            if (!_inText) {
                _textStart = _builder.textEnd();
            }
            _builder.appendText(text);
        } else {
            return false;
        }
        _inText = true;
        // Once any piece of a string came from the parser's buffer, the finished string is
        // searched for a NUL.
        _unescaped = _unescaped || !inDocument(text);
        return true;
    }

    // The string is complete: it counts up to its first NUL. JSON has a NUL only as an escape,
    // so a string taken straight from the document (no piece was unescaped) is not searched.
    FrameBuilder::Span endText(std::string& texts) {
        if (_unescaped) {
            const size_t nul = texts.find('\0', _textStart);
            if (nul != std::string::npos) {
                texts.resize(nul);
            }
        }
        _inText = false;
        _unescaped = false;
        return {_textStart, texts.size() - _textStart};
    }

    bool inDocument(std::string_view piece) const {
        // std::less gives one order over all pointers, which the built-in comparison does not
        // promise for pointers into different arrays.
        const std::less<const char*> before;
        return !before(piece.data(), _document.data()) &&
               !before(_document.data() + _document.size(), piece.data() + piece.size());
    }

    // A value of the wrong type where the frame wants one. Reading stops at the first bad
    // element of a list, so the elements after it are skipped (a list of a million numbers
    // takes no memory).
    void unwanted(Slot slot) {
        switch (slot) {
            case Slot::skip:
            case Slot::root:
                return;  // the root stays "not an object"
            // A wrong-typed list element is still appended, not marked as an object, so the frame
            // check fails at its position. The list's role then turns to skip. Example: ids ["a",
            // 5, "b"] keep "a", add a present but unwanted id for 5, and skip "b", giving a size
            // of 2.
            case Slot::staticEntry:
            case Slot::elementEntry:
                _content.entries.emplace_back();
                break;
            case Slot::population:
                _content.populations.emplace_back();
                break;
            case Slot::id:
                _content.ids.emplace_back().present = true;
                break;
            // A wrong-typed field is marked present but not wanted, and the frame's checks report
            // it.
            default:
                *field(slot) = Field{true, false, {}};
                return;
        }
        _nesting.back().slot = Slot::skip;
    }

    FrameContent& _content;
    FrameBuilder& _builder;
    std::vector<Nesting> _nesting;
    std::string _key;  // a key that came in pieces
    std::string_view _document;
    bool _inText = false;
    bool _unescaped = false;  // a piece of the current string came from the parser's buffer
    size_t _textStart = 0;
};

}  // namespace

void EventFrameReader::read(const std::string& text, FrameContent& content, FrameBuilder& builder) {
    // Over the whole document. A malformed one is parsed again into a tree, so that it fails
    // with exactly the error the tree parser gives.
    json::basic_parser<FrameEvents> parser(json::parse_options(), text, content, builder);
    json::error_code error;
    // Passing false means this text is the whole document. Success needs no error, every byte used
    // and a finished parse.
    const size_t used = parser.write_some(false, text.data(), text.size(), error);
    if (!error && used == text.size() && parser.done()) {
        return;
    }
    json::parser tree;
    // The tree parser throws on malformed text. release also throws when the text ends before the
    // document does, which write alone would accept.
    tree.write(text.data(), text.size());
    tree.release();
    // If the tree parser accepts the text, the event parser's own error is thrown, or extra_data
    // when that parser reported none.
    if (!error) {
        error = json::error::extra_data;
    }
    throw boost::system::system_error(error);
}

}  // namespace QuorvelOmniverseConnector
