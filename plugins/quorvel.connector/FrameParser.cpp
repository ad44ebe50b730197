#include <quorvel/connector/FrameParser.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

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
std::string_view textOf(const json::value& value) {
    const json::string& text = value.as_string();
    const std::string_view whole(text.data(), text.size());
    return whole.substr(0, whole.find('\0'));
}

bool isStaticId(std::string_view id) {
    return !id.empty() && id.front() == '/';
}

// The fields of a static or element entry, found in one pass over its keys (the parser has
// already kept only the last of repeated keys). Thousands of entries per frame make four
// separate lookups noticeable.
struct EntryFields {
    explicit EntryFields(const json::object& entry) {
        for (const json::key_value_pair& field : entry) {
            const json::string_view key = field.key();
            if (key == "id") {
                id = &field.value();
            } else if (key == "path") {
                path = &field.value();
            } else if (key == "fieldName") {
                fieldName = &field.value();
            } else if (key == "value") {
                value = &field.value();
            }
        }
    }

    const json::value* id = nullptr;
    const json::value* path = nullptr;
    const json::value* fieldName = nullptr;
    const json::value* value = nullptr;
};

// Hands the arena the blocks it needs beyond its buffer, and counts them so that the buffer can
// grow to fit next time.
class SpillCounter : public json::memory_resource {
  public:
    size_t spilled = 0;

  private:
    void* do_allocate(size_t bytes, size_t alignment) override {
        spilled += bytes;
        return ::operator new(bytes, std::align_val_t(alignment));
    }
    void do_deallocate(void* block, size_t, size_t alignment) override {
        ::operator delete(block, std::align_val_t(alignment));
    }
    bool do_is_equal(const json::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

// Per-thread parsing state: the arena's buffer, kept at the size the largest document needed,
// and a parser whose internal stack survives between documents.
struct ParseScratch {
    std::vector<unsigned char> buffer;
    SpillCounter spill;
    json::parser parser;

    static ParseScratch& forText(size_t textSize) {
        thread_local ParseScratch scratch;
        // A frame's tree takes a little over twice its text (short documents take more), and at
        // least what the previous document needed beyond the buffer.
        const size_t wanted =
            std::max(textSize * 3 + 4096, scratch.buffer.size() + scratch.spill.spilled);
        if (scratch.buffer.size() < wanted) {
            scratch.buffer.resize(wanted);
        }
        scratch.spill.spilled = 0;
        return scratch;
    }

    // After a document: a buffer that grew far beyond what frames of this size need (a hostile
    // document of tiny numbers takes many times its text) is given back, not kept until stop.
    void settle(size_t textSize) {
        const size_t used = buffer.size() + spill.spilled;
        if (used > std::max<size_t>(kKeptBytes, textSize * 6)) {
            std::vector<unsigned char>().swap(buffer);
            spill.spilled = 0;
#ifdef __GLIBC__
            malloc_trim(0);  // and the heap pages the document's text and spill left free
#endif
        }
    }

    static constexpr size_t kKeptBytes = 32u << 20;
};

// One parsed frame document. Frames arrive every few tens of milliseconds and are parsed in full
// before any item is built; parsing into one arena released as a whole avoids a heap allocation
// per JSON node, and the reused buffer means steady-state parsing touches no fresh pages.
class FrameDocument {
  public:
    explicit FrameDocument(const std::string& text)
        : _scratch(ParseScratch::forText(text.size())),
          _settle(_scratch, text.size()),
          _arena(_scratch.buffer.data(), _scratch.buffer.size(), &_scratch.spill),
          _lease(_scratch.parser, _arena),
          _root(parseAll(_scratch.parser, text)) {}
    FrameDocument(const FrameDocument&) = delete;
    FrameDocument& operator=(const FrameDocument&) = delete;

    const json::value& root() const { return _root; }

  private:
    // The tree is returned, not assigned: assigning to a value that lives in another memory
    // resource would copy the whole tree out of the arena.
    static json::value parseAll(json::parser& parser, const std::string& text) {
        parser.write(text.data(), text.size());  // throws on malformed or partial JSON
        return parser.release();
    }

    // Points the parser at the arena, and away from it again before the arena dies, also when
    // parsing throws (the parser then still holds a partial tree inside the arena).
    class ParserLease {
      public:
        ParserLease(json::parser& parser, json::monotonic_resource& arena) : _parser(parser) {
            _parser.reset(json::storage_ptr(&arena));
        }
        ~ParserLease() { _parser.reset(); }
        ParserLease(const ParserLease&) = delete;
        ParserLease& operator=(const ParserLease&) = delete;

      private:
        json::parser& _parser;
    };

    // Settles the scratch once the arena below has let go of it, also when parsing throws.
    class ScratchSettle {
      public:
        ScratchSettle(ParseScratch& scratch, size_t textSize)
            : _scratch(scratch), _textSize(textSize) {}
        ~ScratchSettle() { _scratch.settle(_textSize); }
        ScratchSettle(const ScratchSettle&) = delete;
        ScratchSettle& operator=(const ScratchSettle&) = delete;

      private:
        ParseScratch& _scratch;
        size_t _textSize;
    };

    ParseScratch& _scratch;
    ScratchSettle _settle;            // must outlive _arena
    json::monotonic_resource _arena;  // must outlive _lease and _root
    ParserLease _lease;
    json::value _root;
};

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
        // them, and relative ids gain the population path, which is shorter.
        builder._texts.reserve(textSize + 4096);
        builder._attr.clear();
        builder._variant.clear();
        return builder;
    }

    Span add(std::string_view text) {
        const Span span{_texts.size(), text.size()};
        _texts.append(text);
        return span;
    }
    // A relative element id hangs off its population's path.
    Span addJoined(Span head, std::string_view tail) {
        const Span span{_texts.size(), head.size + tail.size()};
        _texts.append(_texts, head.offset, head.size);
        _texts.append(tail);
        return span;
    }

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
        storage->texts.assign(_texts);  // an exact fit; the reserve above stays with the thread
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
    void trim(size_t keepBytes) {
        if (_texts.capacity() > keepBytes) {
            std::string().swap(_texts);
        }
        if (_attr.capacity() * sizeof(Pending) > keepBytes) {
            std::vector<Pending>().swap(_attr);
        }
        if (_variant.capacity() * sizeof(Pending) > keepBytes) {
            std::vector<Pending>().swap(_variant);
        }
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

    std::string _texts;
    std::vector<Pending> _attr;
    std::vector<Pending> _variant;
};

// "path", "fieldName", "value" of every static entry, appended in document order.
template <typename Append>
void appendStaticItems(const json::array& entries, FrameBuilder& builder, Append append) {
    const FrameBuilder::Span none;
    for (const json::value& entry : entries) {
        const EntryFields fields(entry.as_object());
        const FrameBuilder::Span path = builder.add(textOf(required(fields.path, "path")));
        const FrameBuilder::Span fieldName =
            builder.add(textOf(required(fields.fieldName, "fieldName")));
        const FrameBuilder::Span value = builder.add(textOf(required(fields.value, "value")));
        (builder.*append)(path, none, none, fieldName, value);
    }
}

// Element entries of one population ("attributes" or "variants"), appended in document order.
template <typename Append>
void appendElementItems(FrameBuilder::Span population, const json::array& entries,
                        FrameBuilder& builder, Append append) {
    for (const json::value& entry : entries) {
        const EntryFields fields(entry.as_object());
        const std::string_view id = textOf(required(fields.id, "id"));
        // A static id is already an absolute prim path; a relative one hangs off the population.
        const FrameBuilder::Span primPath =
            isStaticId(id) ? builder.add(id) : builder.addJoined(population, id);
        const FrameBuilder::Span path = builder.add(textOf(required(fields.path, "path")));
        const FrameBuilder::Span fieldName =
            builder.add(textOf(required(fields.fieldName, "fieldName")));
        const FrameBuilder::Span value = builder.add(textOf(required(fields.value, "value")));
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
    void assign(const json::array& ids) {
        size_t capacity = 16;
        while (capacity < ids.size() * 2) {
            capacity *= 2;
        }
        _slots.assign(capacity, 0);
        _entries.clear();
        for (const json::value& idValue : ids) {
            const std::string_view id = textOf(idValue);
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
                           const json::array& ids, SessionElements& allSessionElements,
                           FrameBuilder& builder) {
    ListedIds& listed = ListedIds::forThread();
    listed.assign(ids);  // every id is checked before the stored set is touched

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
size_t countEntries(const json::value& statics, const json::value& populations, const char* key) {
    size_t count = statics.is_array() ? statics.get_array().size() : 0;
    if (populations.is_array()) {
        for (const json::value& population : populations.get_array()) {
            const json::value* entries =
                population.is_object() ? population.get_object().if_contains(key) : nullptr;
            if (entries != nullptr && entries->is_array()) {
                count += entries->get_array().size();
            }
        }
    }
    return count;
}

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
                                            SessionElements& allSessionElements) {
    const FrameDocument document(frameData);
    const json::object& root = document.root().as_object();
    const int64_t frameId = member(root, "id").as_int64();
    const bool isFullFrame = member(root, "fullFrame").as_bool();
    if (frameId == -1) {
        return nullptr;  // the simulator has no new frame yet
    }
    const json::value& staticsAttributes = member(root, "staticsAttributes");
    const json::value& staticsVariants = member(root, "staticsVariants");
    const json::value& populations = member(root, "populations");

    FrameBuilder& builder = FrameBuilder::forThread(frameData.size());
    builder.reserve(countEntries(staticsAttributes, populations, "attributes"),
                    countEntries(staticsVariants, populations, "variants"));

    appendStaticItems(staticsAttributes.as_array(), builder, &FrameBuilder::attrItem);
    appendStaticItems(staticsVariants.as_array(), builder, &FrameBuilder::variantItem);

    // Per population: its removal items, then its attribute items.
    const json::array& populationEntries = populations.as_array();
    for (const json::value& entry : populationEntries) {
        const json::object& population = entry.as_object();
        const std::string_view populationPath = textOf(member(population, "path"));
        const FrameBuilder::Span populationSpan = builder.add(populationPath);
        updateSessionElements(std::string(populationPath), populationSpan,
                              member(population, "ids").as_array(), allSessionElements, builder);
        appendElementItems(populationSpan, member(population, "attributes").as_array(), builder,
                           &FrameBuilder::attrItem);
    }
    // Variants go after every attribute item, so they come in a pass of their own.
    for (const json::value& entry : populationEntries) {
        const json::object& population = entry.as_object();
        const FrameBuilder::Span populationSpan = builder.add(textOf(member(population, "path")));
        appendElementItems(populationSpan, member(population, "variants").as_array(), builder,
                           &FrameBuilder::variantItem);
    }
    FrameQueueItem::Ptr frame = builder.build(frameId, isFullFrame);
    // An outsized document (a hostile one, say) must not leave this thread holding its memory.
    builder.trim(std::max<size_t>(frameData.size() * 2, 16u << 20));
    return frame;
}

}  // namespace QuorvelOmniverseConnector
