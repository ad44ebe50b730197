/*
 * Collects, per thread, the distinct ids a frame's fields name; assign rebuilds a slot table
 * pointing into an entry list, and trim gives back oversized storage.
 */
#include <quorvel/connector/ListedIds.h>

#include <quorvel/connector/OversizedBuffer.h>

namespace QuorvelOmniverseConnector {

ListedIds& ListedIds::forThread() {
    thread_local ListedIds ids;
    return ids;
}

void ListedIds::assign(const FrameContent::Field* begin, const FrameContent::Field* end,
                       std::string_view idTexts) {
    size_t capacity = 16;
    // A power of two, at least 16 and twice the field count: 20 fields give 16, 32, then 64.
    while (capacity < static_cast<size_t>(end - begin) * 2) {
        capacity *= 2;
    }
    _slots.assign(capacity, 0);
    _entries.clear();
    for (const FrameContent::Field* idField = begin; idField != end; ++idField) {
        if (!idField->wanted) {
            FrameContent::throwNotString();
        }
        const std::string_view id = idTexts.substr(idField->span.offset, idField->span.size);
        if (!id.empty() && !isStaticId(id)) {
            uint32_t& slot = find(id);
            // Zero marks an unseen id; entries are stored one-based, so a duplicate keeps its
            // first entry.
            if (slot == 0) {
                _entries.push_back({id, false});
                slot = static_cast<uint32_t>(_entries.size());
            }
        }
    }
}

bool ListedIds::trim(size_t keepBytes) {
    // Both are evaluated separately so neither release is skipped.
    const bool slots = OversizedBuffer::release(_slots, keepBytes);
    const bool entries = OversizedBuffer::release(_entries, keepBytes);
    return slots || entries;
}

}  // namespace QuorvelOmniverseConnector
