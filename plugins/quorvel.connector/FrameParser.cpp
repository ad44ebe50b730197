#include <quorvel/connector/FrameParser.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include <quorvel/connector/EventFrameReader.h>
#include <quorvel/connector/FrameBuilder.h>
#include <quorvel/connector/FrameContent.h>
#include <quorvel/connector/ListedIds.h>
#include <quorvel/connector/ParseBufferTrim.h>
#include <quorvel/connector/SessionElementIds.h>
#include <quorvel/connector/ShapedFrameReader.h>

namespace QuorvelOmniverseConnector {

namespace {

namespace json = boost::json;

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

// An entry list's elements, from the first to `end`.
const FrameContent::Entry* entriesOf(const FrameContent::Field& field, const char* key,
                                     const FrameContent& content, const FrameContent::Entry*& end) {
    const FrameContent::Entry* begin = FrameContent::list(field, key, content.entries);
    end = begin + field.span.size;
    return begin;
}

// "path", "fieldName", "value" of every static entry, appended in document order.
template <typename Append>
void appendStaticItems(const FrameContent::Field& list, const char* key,
                       const FrameContent& content, FrameBuilder& builder, Append append) {
    const FrameBuilder::Span none;
    const FrameContent::Entry* end = nullptr;
    for (const FrameContent::Entry* entry = entriesOf(list, key, content, end); entry != end;
         ++entry) {
        FrameContent::requireObject(entry->isObject);
        const FrameBuilder::Span path = FrameContent::text(entry->path, "path");
        const FrameBuilder::Span fieldName = FrameContent::text(entry->fieldName, "fieldName");
        const FrameBuilder::Span value = FrameContent::text(entry->value, "value");
        (builder.*append)(path, none, none, fieldName, value);
    }
}

// Element entries of one population ("attributes" or "variants"), appended in document order.
template <typename Append>
void appendElementItems(FrameBuilder::Span population, const FrameContent::Field& list,
                        const char* key, const FrameContent& content, FrameBuilder& builder,
                        Append append) {
    const std::string_view idTexts(content.idTexts);
    const FrameContent::Entry* end = nullptr;
    for (const FrameContent::Entry* entry = entriesOf(list, key, content, end); entry != end;
         ++entry) {
        FrameContent::requireObject(entry->isObject);
        const FrameBuilder::Span idSpan = FrameContent::text(entry->id, "id");
        const std::string_view id = idTexts.substr(idSpan.offset, idSpan.size);
        // A static id is already an absolute prim path; a relative one hangs off the population.
        const FrameBuilder::Span primPath =
            ListedIds::isStaticId(id) ? builder.add(id) : builder.addItemPath(population, id);
        const FrameBuilder::Span path = FrameContent::text(entry->path, "path");
        const FrameBuilder::Span fieldName = FrameContent::text(entry->fieldName, "fieldName");
        const FrameBuilder::Span value = FrameContent::text(entry->value, "value");
        (builder.*append)(primPath, path, population, fieldName, value);
    }
}

// Room for the items the document names; removal items may still grow the list.
size_t countEntries(const FrameContent::Field& statics, const FrameContent& content,
                    FrameContent::Field FrameContent::Population::*entries) {
    size_t count = statics.wanted ? statics.span.size : 0;
    const FrameContent::Field& populations = content.root.populations;
    if (populations.wanted) {
        for (size_t i = 0; i < populations.span.size; ++i) {
            const FrameContent::Population& population =
                content.populations[populations.span.offset + i];
            const FrameContent::Field& list = population.*entries;
            if (population.isObject && list.wanted) {
                count += list.span.size;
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
                                            SessionElementIds::Map& allSessionElements,
                                            const std::set<std::string>* knownPopulations,
                                            std::set<std::string>* unknownPopulations) {
    FrameBuilder& builder = FrameBuilder::forThread(frameData.size());
    FrameContent& content = FrameContent::forThread();
    const ParseBufferTrim trimAfter(frameData.size(), builder, content);
    if (!ShapedFrameReader::forThread().read(frameData, content, builder)) {
        FrameBuilder::forThread(frameData.size());
        FrameContent::forThread();
        EventFrameReader::read(frameData, content, builder);
    }
    const FrameContent::Root& root = content.root;
    FrameContent::requireObject(root.isObject);
    FrameContent::check(root.id, "id");
    if (!root.id.wanted) {
        FrameContent::throwNotInt64();
    }
    FrameContent::check(root.fullFrame, "fullFrame");
    if (!root.fullFrame.wanted) {
        FrameContent::throwNotBool();
    }
    if (root.frameId == -1) {
        return nullptr;  // the simulator has no new frame yet
    }
    FrameContent::check(root.staticsAttributes, "staticsAttributes");
    FrameContent::check(root.staticsVariants, "staticsVariants");
    FrameContent::check(root.populations, "populations");

    builder.reserve(
        countEntries(root.staticsAttributes, content, &FrameContent::Population::attributes),
        countEntries(root.staticsVariants, content, &FrameContent::Population::variants));

    appendStaticItems(root.staticsAttributes, "staticsAttributes", content, builder,
                      &FrameBuilder::attrItem);
    appendStaticItems(root.staticsVariants, "staticsVariants", content, builder,
                      &FrameBuilder::variantItem);

    // Per population: its removal items, then its attribute items.
    const FrameContent::Population* const first =
        FrameContent::list(root.populations, "populations", content.populations);
    const FrameContent::Population* const last = first + root.populations.span.size;
    // A population the scene parameters do not name has no pool and nothing to show: tracking
    // its ids would only keep them, for as long as the session lasts.
    std::vector<bool> skipped(static_cast<size_t>(last - first), false);
    for (const FrameContent::Population* population = first; population != last; ++population) {
        FrameContent::requireObject(population->isObject);
        const FrameBuilder::Span path = FrameContent::text(population->path, "path");
        const std::string populationPath = builder.text(path);
        if (knownPopulations && knownPopulations->count(populationPath) == 0) {
            skipped[static_cast<size_t>(population - first)] = true;
            allSessionElements.erase(populationPath);
            if (unknownPopulations) {
                unknownPopulations->insert(populationPath);
            }
            continue;
        }
        SessionElementIds::update(populationPath, path, population->ids, content,
                                  allSessionElements, builder);
        appendElementItems(path, population->attributes, "attributes", content, builder,
                           &FrameBuilder::attrItem);
    }
    // Variants go after every attribute item, so they come in a pass of their own.
    for (const FrameContent::Population* population = first; population != last; ++population) {
        if (!skipped[static_cast<size_t>(population - first)]) {
            appendElementItems(population->path.span, population->variants, "variants", content,
                               builder, &FrameBuilder::variantItem);
        }
    }
    return builder.build(root.frameId, root.isFull);
}

}  // namespace QuorvelOmniverseConnector
