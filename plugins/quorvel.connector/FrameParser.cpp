#include <quorvel/connector/FrameParser.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <quorvel/connector/KeptCapacity.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace QuorvelOmniverseConnector {

namespace {

namespace json = boost::json;

using SessionElements = std::map<std::string, std::set<std::string>>;

// A required key's value; a missing key is named in the error (the library's own text says
// only "out of range", which tells nothing in a log line).
const json::value& required(const json::value* found, const char* key) {
    if (found == nullptr) {
        throw std::out_of_range(std::string("missing key \"") + key + "\"");
    }
    return *found;
}

const json::value& member(const json::object& object, const char* key) {
    return required(object.if_contains(key), key);
}

// Document strings count up to their first NUL: the simulator's texts are C strings.
std::string_view beforeNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

std::string_view textOf(const json::value& value) {
    const json::string& text = value.as_string();
    return beforeNul(std::string_view(text.data(), text.size()));
}

bool isStaticId(std::string_view id) {
    return !id.empty() && id.front() == '/';
}

// Empties a reused list that one outsized document made grow beyond `keepBytes`.
template <typename List>
bool trimmed(List& list, size_t keepBytes) {
    if (list.capacity() * sizeof(typename List::value_type) <= keepBytes) {
        return false;
    }
    List().swap(list);
    return true;
}

// One frame's items as it is parsed: every text goes into one buffer and items record where,
// so a frame of thousands of items is a handful of blocks instead of four per item. The buffer
// and the item records become the frame's storage; their lists are reused by the next frame.
class FrameBuilder {
  public:
    struct Span {
        size_t offset = 0;
        size_t size = 0;
    };

    static FrameBuilder& forThread(size_t textSize) {
        thread_local FrameBuilder builder;
        builder._texts.clear();
        // The texts take less than the document: values, names and ids lose their JSON around
        // them, and relative ids gain the population path, which is shorter. Grown to the exact
        // size (reserve would double it), so that it stays within what settle keeps.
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
            throw std::length_error("the frame's texts take more than " +
                                    std::to_string(_textBound) +
                                    " bytes: its population paths are joined with too many ids");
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

    FrameQueueItem::Ptr build(int64_t id, bool isFull) {
        auto storage = std::make_shared<Storage>();
        // The texts go with the frame as they are, a copy of megabytes saved; the next frame
        // reserves its own.
        storage->texts.swap(_texts);
        storage->items.reserve(_attr.size() + _variant.size());
        const std::string_view texts(storage->texts);
        const auto view = [texts](Span span) { return texts.substr(span.offset, span.size); };
        for (const auto* list : {&_attr, &_variant}) {
            for (const Pending& p : *list) {
                storage->items.emplace_back(view(p.primPath), view(p.pathInside),
                                            view(p.population), view(p.attribute), view(p.value));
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

    // Gives back the memory one outsized document made these lists grow to.
    bool trim(size_t keepBytes) {
        const bool texts = trimmed(_texts, keepBytes);
        const bool attr = trimmed(_attr, keepBytes);
        const bool variant = trimmed(_variant, keepBytes);
        return texts || attr || variant;
    }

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

    std::string _texts;
    size_t _textBound = kLeastTextBound;
    std::vector<Pending> _attr;
    std::vector<Pending> _variant;
};

// A member of an object as the document gave it last (a repeated key replaces the earlier
// value): whether it was there, whether it has the JSON type its reader wants, and where its
// text (in the frame's texts, or the id texts) or its array's elements (in their list) are.
struct Field {
    bool present = false;
    bool wanted = false;
    FrameBuilder::Span span;
};

// One element of an entry list; anything but an object is kept only as such.
struct Entry {
    bool isObject = false;
    Field id, path, fieldName, value;
};

struct Population {
    bool isObject = false;
    Field path, ids, attributes, variants;
};

struct Root {
    bool isObject = false;
    Field id, fullFrame, staticsAttributes, staticsVariants, populations;
    int64_t frameId = 0;
    bool isFull = false;
};

// What the frame document holds that a frame is built from, gathered in one pass of the event
// parser without a tree. Its lists are reused by the thread's next frame.
struct FrameContent {
    Root root;
    std::vector<Entry> entries;           // every entry list's elements, each list contiguous
    std::vector<Population> populations;  // every populations list's elements
    std::vector<Field> ids;               // every "ids" list's elements
    std::string idTexts;                  // ids' and entries' "id" texts, NUL-truncated

    static FrameContent& forThread() {
        thread_local FrameContent content;
        content.root = Root();
        content.entries.clear();
        content.populations.clear();
        content.ids.clear();
        content.idTexts.clear();
        return content;
    }

    // Gives back the memory one outsized document made these lists grow to.
    bool trim(size_t keepBytes) {
        const bool entryList = trimmed(entries, keepBytes);
        const bool populationList = trimmed(populations, keepBytes);
        const bool idList = trimmed(ids, keepBytes);
        const bool texts = trimmed(idTexts, keepBytes);
        return entryList || populationList || idList || texts;
    }
};

// The event parser's handler: files each value the frame needs into FrameContent and skips
// everything else. It never fails; a value of the wrong type is recorded, and reported when
// the frame is built, in the order the frame's parts are read.
class FrameEvents {
  public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    FrameEvents(std::string_view document, FrameContent& content, FrameBuilder& builder)
        : _content(content), _builder(builder), _document(document) {
        _nesting.reserve(8);
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) {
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
                _nesting.push_back({Slot::skip, Slot::skip});
                return true;
        }
        *field(slot) = Field{true, true, {offset, 0}};
        _nesting.push_back({slot, element});
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        const Slot array = _nesting.back().container;
        _nesting.pop_back();
        if (array != Slot::skip) {
            FrameBuilder::Span& range = field(array)->span;
            range.size = listSize(array) - range.offset;
        }
        return true;
    }

    bool on_key_part(json::string_view piece, std::size_t, json::error_code&) {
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
        object.slot = keySlot(object.container, key);
        _key.clear();
        return true;
    }

    bool on_string_part(json::string_view piece, std::size_t, json::error_code&) {
        appendText(next(), piece);
        return true;
    }
    bool on_string(json::string_view last, std::size_t, json::error_code&) {
        const Slot slot = next();
        if (!appendText(slot, last)) {
            unwanted(slot);
            return true;
        }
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

    Field* field(Slot slot) {
        Root& root = _content.root;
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

// The exceptions the JSON library throws for a value of the wrong type, as reading a tree
// would have thrown them.
const json::value& nullValue() {
    static const json::value null;
    return null;
}

void check(const Field& field, const char* key) {
    if (!field.present) {
        throw std::out_of_range(std::string("missing key \"") + key + "\"");
    }
}

FrameBuilder::Span textField(const Field& field, const char* key) {
    check(field, key);
    if (!field.wanted) {
        nullValue().as_string();
    }
    return field.span;
}

template <typename Element>
const Element* listField(const Field& field, const char* key, const std::vector<Element>& list) {
    check(field, key);
    if (!field.wanted) {
        nullValue().as_array();
    }
    return list.data() + field.span.offset;
}

const Entry* entriesOf(const Field& field, const char* key, const FrameContent& content,
                       const Entry*& end) {
    const Entry* begin = listField(field, key, content.entries);
    end = begin + field.span.size;
    return begin;
}

void requireObject(bool isObject) {
    if (!isObject) {
        nullValue().as_object();
    }
}

// "path", "fieldName", "value" of every static entry, appended in document order.
template <typename Append>
void appendStaticItems(const Field& list, const char* key, const FrameContent& content,
                       FrameBuilder& builder, Append append) {
    const FrameBuilder::Span none;
    const Entry* end = nullptr;
    for (const Entry* entry = entriesOf(list, key, content, end); entry != end; ++entry) {
        requireObject(entry->isObject);
        const FrameBuilder::Span path = textField(entry->path, "path");
        const FrameBuilder::Span fieldName = textField(entry->fieldName, "fieldName");
        const FrameBuilder::Span value = textField(entry->value, "value");
        (builder.*append)(path, none, none, fieldName, value);
    }
}

// Element entries of one population ("attributes" or "variants"), appended in document order.
template <typename Append>
void appendElementItems(FrameBuilder::Span population, const Field& list, const char* key,
                        const FrameContent& content, FrameBuilder& builder, Append append) {
    const std::string_view idTexts(content.idTexts);
    const Entry* end = nullptr;
    for (const Entry* entry = entriesOf(list, key, content, end); entry != end; ++entry) {
        requireObject(entry->isObject);
        const FrameBuilder::Span idSpan = textField(entry->id, "id");
        const std::string_view id = idTexts.substr(idSpan.offset, idSpan.size);
        // A static id is already an absolute prim path; a relative one hangs off the population.
        const FrameBuilder::Span primPath =
            isStaticId(id) ? builder.add(id) : builder.addItemPath(population, id);
        const FrameBuilder::Span path = textField(entry->path, "path");
        const FrameBuilder::Span fieldName = textField(entry->fieldName, "fieldName");
        const FrameBuilder::Span value = textField(entry->value, "value");
        (builder.*append)(primPath, path, population, fieldName, value);
    }
}

// The relative ids one population lists in a frame, as a flat hash set over the document's own
// text. Frames list thousands of ids, mostly the same ones as last time: building the set must
// not allocate per id, and looking up every stored id must be cheap.
class ListedIds {
  public:
    static ListedIds& forThread() {
        thread_local ListedIds ids;
        return ids;
    }

    // Takes every non-empty, non-static id; a non-string id throws before anything is kept.
    void assign(const Field* begin, const Field* end, std::string_view idTexts) {
        size_t capacity = 16;
        while (capacity < static_cast<size_t>(end - begin) * 2) {
            capacity *= 2;
        }
        _slots.assign(capacity, 0);
        _entries.clear();
        for (const Field* idField = begin; idField != end; ++idField) {
            if (!idField->wanted) {
                nullValue().as_string();
            }
            const std::string_view id = idTexts.substr(idField->span.offset, idField->span.size);
            if (!id.empty() && !isStaticId(id)) {
                uint32_t& slot = find(id);
                if (slot == 0) {
                    _entries.push_back({id, false});
                    slot = static_cast<uint32_t>(_entries.size());
                }
            }
        }
    }
    size_t size() const { return _entries.size(); }

    // Whether the id is listed; a listed id is marked as seen.
    bool see(std::string_view id) {
        const uint32_t slot = find(id);
        if (slot == 0) {
            return false;
        }
        _entries[slot - 1].seen = true;
        return true;
    }

    // Gives back the memory one outsized id list made these lists grow to.
    bool trim(size_t keepBytes) {
        const bool slots = trimmed(_slots, keepBytes);
        const bool entries = trimmed(_entries, keepBytes);
        return slots || entries;
    }

    template <typename Visit>
    void forEachUnseen(Visit visit) const {
        for (const Entry& entry : _entries) {
            if (!entry.seen) {
                visit(entry.id);
            }
        }
    }

  private:
    struct Entry {
        std::string_view id;
        bool seen;
    };

    // The id's slot (1 + its entry index), or the empty slot (0) where it belongs; the table is
    // at most half full, so probing ends quickly.
    uint32_t& find(std::string_view id) {
        const size_t mask = _slots.size() - 1;
        size_t index = std::hash<std::string_view>()(id) & mask;
        while (_slots[index] != 0 && _entries[_slots[index] - 1].id != id) {
            index = (index + 1) & mask;
        }
        return _slots[index];
    }

    std::vector<uint32_t> _slots;
    std::vector<Entry> _entries;  // in document order
};

// Compares the population's listed relative ids with those the last frame listed, appends one
// removal item per id that disappeared (ascending byte order) and stores the listed ids.
void updateSessionElements(const std::string& populationPath, FrameBuilder::Span population,
                           const Field& ids, const FrameContent& content,
                           SessionElements& allSessionElements, FrameBuilder& builder) {
    const Field* begin = listField(ids, "ids", content.ids);
    ListedIds& listed = ListedIds::forThread();
    listed.assign(begin, begin + ids.span.size, content.idTexts);  // checked before any change

    std::set<std::string>& stored = allSessionElements[populationPath];
    std::vector<std::set<std::string>::iterator> gone;
    for (auto id = stored.begin(); id != stored.end(); ++id) {
        if (!listed.see(*id)) {
            builder.attrItem(builder.addJoined(population, *id), {}, population, {}, {});
            gone.push_back(id);
        }
    }
    // Usually nothing changes; otherwise only the ids that left or joined are touched.
    for (auto id : gone) {
        stored.erase(id);
    }
    if (stored.size() < listed.size()) {
        listed.forEachUnseen([&stored](std::string_view id) { stored.emplace(id); });
    }
}

// Room for the items the document names; removal items may still grow the list.
size_t countEntries(const Field& statics, const FrameContent& content, Field Population::*entries) {
    size_t count = statics.wanted ? statics.span.size : 0;
    const Field& populations = content.root.populations;
    if (populations.wanted) {
        for (size_t i = 0; i < populations.span.size; ++i) {
            const Population& population = content.populations[populations.span.offset + i];
            const Field& list = population.*entries;
            if (population.isObject && list.wanted) {
                count += list.span.size;
            }
        }
    }
    return count;
}

// Runs the event parser over the whole document. A malformed one is parsed again into a tree,
// so that it fails with exactly the error the tree parser gives.
void collect(const std::string& text, FrameContent& content, FrameBuilder& builder) {
    json::basic_parser<FrameEvents> parser(json::parse_options(), text, content, builder);
    json::error_code error;
    const size_t used = parser.write_some(false, text.data(), text.size(), error);
    if (!error && used == text.size() && parser.done()) {
        return;
    }
    json::parser tree;
    tree.write(text.data(), text.size());
    tree.release();
    if (!error) {
        error = json::error::extra_data;
    }
    throw boost::system::system_error(error);
}

// Reads frame documents of the frame's own shape with simdjson, whose structural scan is several
// times faster than the event parser on frames; fills FrameContent exactly as FrameEvents does.
// Anything else (a malformed document, a wanted value of another type, nesting the event parser
// refuses) returns false with the lists half filled: the caller starts over with the event
// parser, which reports exactly what is wrong. simdjson accepts no document the event parser
// refuses (its depth limit is the same or lower, and it refuses the numbers and escapes the
// event parser may take), so an accepted document means the same to both.
class ShapedFrameReader {
  public:
    static ShapedFrameReader& forThread() {
        thread_local ShapedFrameReader reader;
        return reader;
    }

    bool read(const std::string& text, FrameContent& content, FrameBuilder& builder) {
        if (!_parser) {
            _parser = std::make_unique<simdjson::dom::parser>();
            if (_parser->allocate(text.size(), kMaxDepth) != simdjson::SUCCESS) {
                _parser.reset();
                return false;
            }
        }
        // simdjson reads up to SIMDJSON_PADDING bytes past the text: the string's own spare
        // capacity serves when it has that much (the fetch thread's answers do), otherwise a
        // padded copy.
        simdjson::padded_string_view view;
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
        Root& frame = content.root;
        frame.isObject = true;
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

    // Gives back the parser's buffers once they are sized for a document beyond the recent
    // frames: they take several times a document's size, and a dense outsized one (millions of
    // one-digit ids) leaves tens of megabytes of them resident. The largest recent frame fades
    // by a tenth per frame and by a hundredth per short answer (no frame), so the usual frames'
    // buffers stay through the short answers between them, and an outsized one's go within
    // three frames or a second of short answers.
    bool settle(size_t documentBytes, size_t keepBytes) {
        const double fade = documentBytes >= kLeastFrameBytes ? 0.9 : 0.99;
        _recentFrameBytes = std::max(static_cast<double>(documentBytes), _recentFrameBytes * fade);
        const double kept = std::max(1.25 * _recentFrameBytes, double{kLeastFrameBytes});
        const bool parser = _parser && static_cast<double>(_parser->capacity()) > kept;
        if (parser) {
            _parser.reset();
        }
        const bool padded = trimmed(_padded, keepBytes);
        return parser || padded;
    }

  private:
    // As deep as the event parser reads (32 nested arrays), or less for objects.
    static constexpr size_t kMaxDepth = 32;
    static constexpr size_t kLeastFrameBytes = 64 * 1024;

    // The string up to its first NUL, appended to `texts`; the field records where.
    bool readText(const simdjson::dom::element& value, std::string& texts, Field& field) const {
        std::string_view text;
        if (value.get_string().get(text) != simdjson::SUCCESS) {
            return false;
        }
        if (_mayHoldNul) {
            text = beforeNul(text);
        }
        field = Field{true, true, {texts.size(), text.size()}};
        texts.append(text);
        return true;
    }

    // Reads each element of a list with `readOne`; the list field records where the elements
    // it appended to `all` are.
    template <typename Element, typename ReadOne>
    static bool readList(const simdjson::dom::element& value, const std::vector<Element>& all,
                         Field& list, ReadOne readOne) {
        simdjson::dom::array elements;
        if (value.get_array().get(elements) != simdjson::SUCCESS) {
            return false;
        }
        const size_t offset = all.size();
        for (const simdjson::dom::element element : elements) {
            if (!readOne(element)) {
                return false;
            }
        }
        list = Field{true, true, {offset, all.size() - offset}};
        return true;
    }

    // Reads a list of objects: each element is appended to `all` as an object, and
    // `readMember(element, key, value)` is called for each of its members in document order.
    template <typename Element, typename ReadMember>
    static bool readObjects(const simdjson::dom::element& value, std::vector<Element>& all,
                            Field& list, ReadMember readMember) {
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

    bool readEntries(const simdjson::dom::element& value, Field& list) {
        return readObjects(
            value, _content->entries, list,
            [&](Entry& entry, std::string_view key, const simdjson::dom::element& field) {
                std::string& texts = _builder->texts();
                return key == "id"          ? readText(field, _content->idTexts, entry.id)
                       : key == "path"      ? readText(field, texts, entry.path)
                       : key == "fieldName" ? readText(field, texts, entry.fieldName)
                       : key == "value"     ? readText(field, texts, entry.value)
                                            : true;
            });
    }

    bool readPopulations(const simdjson::dom::element& value, Field& list) {
        return readObjects(
            value, _content->populations, list,
            [&](Population& population, std::string_view key, const simdjson::dom::element& field) {
                return key == "path"         ? readText(field, _builder->texts(), population.path)
                       : key == "ids"        ? readIds(field, population.ids)
                       : key == "attributes" ? readEntries(field, population.attributes)
                       : key == "variants"   ? readEntries(field, population.variants)
                                             : true;
            });
    }

    bool readIds(const simdjson::dom::element& value, Field& list) {
        std::vector<Field>& all = _content->ids;
        return readList(value, all, list, [&](const simdjson::dom::element& element) {
            return readText(element, _content->idTexts, all.emplace_back());
        });
    }

    std::unique_ptr<simdjson::dom::parser> _parser;
    double _recentFrameBytes = 0;  // the largest recent frame document, fading
    std::string _padded;
    FrameContent* _content = nullptr;
    FrameBuilder* _builder = nullptr;
    bool _mayHoldNul = true;  // whether the document has a backslash
};

// Gives back what an outsized document (a hostile one, say) made this thread's lists grow to,
// and the heap pages they leave free; the lists of the usual frames stay, through the short
// empty answers between them.
void settle(size_t textSize, FrameBuilder& builder, FrameContent& content) {
    thread_local KeptCapacity kept;
    const size_t keepBytes = kept.afterUse(textSize);
    const bool builderTrimmed = builder.trim(keepBytes);
    const bool idsTrimmed = ListedIds::forThread().trim(keepBytes);
    const bool readerTrimmed = ShapedFrameReader::forThread().settle(textSize, keepBytes);
    if (content.trim(keepBytes) || builderTrimmed || idsTrimmed || readerTrimmed) {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }
}

// Settles the thread's lists when parsing is over, also when it throws.
class Settle {
  public:
    Settle(size_t textSize, FrameBuilder& builder, FrameContent& content)
        : _textSize(textSize), _builder(builder), _content(content) {}
    ~Settle() { settle(_textSize, _builder, _content); }
    Settle(const Settle&) = delete;
    Settle& operator=(const Settle&) = delete;

  private:
    size_t _textSize;
    FrameBuilder& _builder;
    FrameContent& _content;
};

}  // namespace

std::string FrameParser::parseSceneParams(const std::string& data,
                                          std::map<std::string, PopulationInfo>& popInfos) {
    const json::value document = json::parse(data);
    const json::object& root = document.as_object();
    // The scene path is returned whole, NULs included.
    const json::string& scenePathText = member(root, "scenePath").as_string();
    std::string scenePath(scenePathText.data(), scenePathText.size());

    for (const json::value& entry : member(root, "popAssets").as_array()) {
        const json::object& population = entry.as_object();
        std::string popName(textOf(member(population, "popName")));
        PopulationInfo info;
        for (const json::value& asset : member(population, "popAssets").as_array()) {
            const std::string_view path = textOf(asset);
            if (!path.empty()) {
                info.assets.emplace_back(path);
            }
        }
        info.instanceable = member(population, "instanceable").as_bool();
        // A pool size that does not fit would otherwise wrap into an unrelated number of prims.
        // A negative size stays what it always meant: a population without a pool.
        const int64_t cacheSize = member(population, "popCacheSize").as_int64();
        if (cacheSize < std::numeric_limits<int32_t>::min() ||
            cacheSize > std::numeric_limits<int32_t>::max()) {
            throw std::out_of_range("\"popCacheSize\" of population \"" + popName +
                                    "\" is out of range: " + std::to_string(cacheSize));
        }
        info.cacheSize = static_cast<int32_t>(cacheSize);
        popInfos[popName] = std::move(info);
    }
    return scenePath;
}

FrameQueueItem::Ptr FrameParser::parseFrame(const std::string& frameData,
                                            SessionElements& allSessionElements,
                                            const std::set<std::string>* knownPopulations,
                                            std::set<std::string>* unknownPopulations) {
    FrameBuilder& builder = FrameBuilder::forThread(frameData.size());
    FrameContent& content = FrameContent::forThread();
    const Settle settleAfter(frameData.size(), builder, content);
    if (!ShapedFrameReader::forThread().read(frameData, content, builder)) {
        FrameBuilder::forThread(frameData.size());
        FrameContent::forThread();
        collect(frameData, content, builder);
    }
    const Root& root = content.root;
    requireObject(root.isObject);
    check(root.id, "id");
    if (!root.id.wanted) {
        nullValue().as_int64();
    }
    check(root.fullFrame, "fullFrame");
    if (!root.fullFrame.wanted) {
        nullValue().as_bool();
    }
    if (root.frameId == -1) {
        return nullptr;  // the simulator has no new frame yet
    }
    check(root.staticsAttributes, "staticsAttributes");
    check(root.staticsVariants, "staticsVariants");
    check(root.populations, "populations");

    builder.reserve(countEntries(root.staticsAttributes, content, &Population::attributes),
                    countEntries(root.staticsVariants, content, &Population::variants));

    appendStaticItems(root.staticsAttributes, "staticsAttributes", content, builder,
                      &FrameBuilder::attrItem);
    appendStaticItems(root.staticsVariants, "staticsVariants", content, builder,
                      &FrameBuilder::variantItem);

    // Per population: its removal items, then its attribute items.
    const Population* const first = listField(root.populations, "populations", content.populations);
    const Population* const last = first + root.populations.span.size;
    // A population the scene parameters do not name has no pool and nothing to show: tracking
    // its ids would only keep them, for as long as the session lasts.
    std::vector<bool> skipped(static_cast<size_t>(last - first), false);
    for (const Population* population = first; population != last; ++population) {
        requireObject(population->isObject);
        const FrameBuilder::Span path = textField(population->path, "path");
        const std::string populationPath = builder.text(path);
        if (knownPopulations && knownPopulations->count(populationPath) == 0) {
            skipped[static_cast<size_t>(population - first)] = true;
            allSessionElements.erase(populationPath);
            if (unknownPopulations) {
                unknownPopulations->insert(populationPath);
            }
            continue;
        }
        updateSessionElements(populationPath, path, population->ids, content, allSessionElements,
                              builder);
        appendElementItems(path, population->attributes, "attributes", content, builder,
                           &FrameBuilder::attrItem);
    }
    // Variants go after every attribute item, so they come in a pass of their own.
    for (const Population* population = first; population != last; ++population) {
        if (!skipped[static_cast<size_t>(population - first)]) {
            appendElementItems(population->path.span, population->variants, "variants", content,
                               builder, &FrameBuilder::variantItem);
        }
    }
    return builder.build(root.frameId, root.isFull);
}

}  // namespace QuorvelOmniverseConnector
