// FrameContent: what a frame document holds that a frame is built from, as either reader
// gathers it, and the checked reads of its fields. One per thread (forThread); a field that is
// missing or of the wrong type throws as reading a JSON tree would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <quorvel/connector/FrameBuilder.h>

namespace QuorvelOmniverseConnector {

class FrameContent {
  public:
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

    // The thread's content, emptied; its lists are reused by the thread's next frame.
    static FrameContent& forThread();

    // Gives back the memory one outsized document made these lists grow to.
    bool trim(size_t keepBytes);

    // The exceptions of a missing key, and of a value of the wrong type (the JSON library's own,
    // as reading a tree would have thrown them).
    static void check(const Field& field, const char* key) {
        if (!field.present) {
            throwMissing(key);
        }
    }
    static FrameBuilder::Span text(const Field& field, const char* key) {
        check(field, key);
        if (!field.wanted) {
            throwNotString();
        }
        return field.span;
    }
    template <typename Element>
    static const Element* list(const Field& field, const char* key,
                               const std::vector<Element>& all) {
        check(field, key);
        if (!field.wanted) {
            throwNotArray();
        }
        return all.data() + field.span.offset;
    }
    static void requireObject(bool isObject) {
        if (!isObject) {
            throwNotObject();
        }
    }
    static void throwMissing(const char* key);
    static void throwNotString();
    static void throwNotArray();
    static void throwNotObject();
    static void throwNotInt64();
    static void throwNotBool();

    Root root;
    std::vector<Entry> entries;           // every entry list's elements, each list contiguous
    std::vector<Population> populations;  // every populations list's elements
    std::vector<Field> ids;               // every "ids" list's elements
    std::string idTexts;                  // ids' and entries' "id" texts, NUL-truncated
};

}  // namespace QuorvelOmniverseConnector
