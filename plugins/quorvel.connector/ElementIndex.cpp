/*
 * Maps prim paths to their recorded entries. Each path's bytes are copied once into 64 KiB blocks,
 * and the lookup table is keyed by views into those blocks, so a forgotten path's bytes stay until
 * rebuild. Forgetting only marks a record dead; rebuild copies the live records into fresh blocks
 * in their old order and adds each prim of the map that is missing.
 */
#include <quorvel/connector/ElementIndex.h>

#include <algorithm>
#include <utility>

namespace QuorvelOmniverseConnector {

void ElementIndex::record(std::string_view primPath, const Entries& recorded) {
    const auto position = _positions.find(primPath);
    if (position != _positions.end()) {
        _records[position->second].entries = recorded;
        return;
    }
    constexpr size_t kBlockBytes = 64 * 1024;
    // A path longer than what the current block has left starts a new block and wastes the old
    // tail. With 50 bytes left, a 100-byte path opens a 65,536-byte block and leaves 65,436; a
    // 70,000-byte path gets a block of exactly its size.
    if (primPath.size() > _blockLeft) {
        const size_t size = std::max(kBlockBytes, primPath.size());
        _keyBlocks.push_back(std::make_unique<char[]>(size));
        _blockNext = _keyBlocks.back().get();
        _blockLeft = size;
    }
    char* const key = _blockNext;
    std::copy(primPath.begin(), primPath.end(), key);
    _blockNext += primPath.size();
    _blockLeft -= primPath.size();
    _liveBytes += primPath.size() + sizeof(Record);
    _records.push_back({std::string_view(key, primPath.size()), recorded});
    _positions.emplace(_records.back().key, _records.size() - 1);
}

void ElementIndex::forget(std::string_view primPath) {
    const auto position = _positions.find(primPath);
    if (position == _positions.end()) {
        return;
    }
    Record& forgotten = _records[position->second];
    forgotten.live = false;
    forgotten.entries = Entries();  // lets go of its prim's handles
    _positions.erase(position);
    _liveBytes -= primPath.size() + sizeof(Record);
    _deadBytes += primPath.size() + sizeof(Record);
    // The index is marked unbuilt once dead bytes pass live ones by 64 KiB. With 10,000 live
    // bytes, that takes more than 75,536 dead.
    if (_deadBytes > _liveBytes + 64 * 1024) {
        _built = false;
    }
}

void ElementIndex::clear() {
    _records.clear();
    _positions.clear();
    _found = kNone;
    _keyBlocks.clear();
    _blockNext = nullptr;
    _blockLeft = 0;
    _liveBytes = 0;
    _deadBytes = 0;
}

void ElementIndex::rebuild(PrimMap& prims, VersionMap& versions) {
    // Live records keep their order, the order frames list their elements in; their keys are
    // copied out of the old blocks before those go.
    const std::vector<Record> kept = std::move(_records);
    const std::vector<std::unique_ptr<char[]>> keptKeys = std::move(_keyBlocks);
    clear();
    for (const Record& record : kept) {
        if (record.live) {
            // this-> is needed because the loop variable named record hides the method.
            this->record(record.key, record.entries);
        }
    }
    for (auto entry = prims.begin(); entry != prims.end(); ++entry) {
        if (_positions.find(entry->first) == _positions.end()) {
            record(entry->first, {entry, versions.find(entry->first)});
        }
    }
    _built = true;
}

}  // namespace QuorvelOmniverseConnector
