// Stand-in for the Fabric runtime's plugin ("omni.fabric.plugin"): offers the token and path
// services (omni::fabric::IToken, omni::fabric::IPath) to the framework's clients. The tables
// live as long as the plugin is loaded.
#include <carb/Framework.h>
#include <carb/Types.h>
#include <omni/fabric/IPath.h>
#include <omni/fabric/IToken.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Interns token texts with reference counts and path texts for good, and offers both tables to
// framework clients as two interface function tables. carbOnPluginRegisterEx2 hands the framework
// the two interface descriptions, and the framework builds each function table in memory it
// supplies through constructToken or constructPath. Every function in those tables reaches the
// same function-local static table, so all clients share one set of handles. Each table guards its
// maps with its own mutex. The top bit of a token handle (kImmortalBit) marks an immortal text and
// is ignored when a handle is resolved.
constexpr uint64_t kImmortalBit = uint64_t(1) << 63;

// Token texts by handle. A handle is the entry's index + 1 in the low 32 bits and the entry's
// generation above, so a handle whose text was freed (and whose entry may be reused) reads as
// gone instead of as another text.
class TokenTable {
  public:
    // A null or empty text gives the empty handle without locking. A known text keeps its entry,
    // and a new one takes a freed entry or a new one. An immortal request marks the entry for
    // good, and counting stops from then on. Otherwise each call adds one reference, so each call
    // needs one removeRef. Example: get("a", false) twice leaves references at 2 and returns the
    // same handle both times.
    omni::fabric::TokenC get(const char* text, bool immortal) {
        if (text == nullptr || *text == '\0') {
            return omni::fabric::TokenC();
        }
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _byText.find(std::string_view(text));
        uint32_t index = 0;
        if (found != _byText.end()) {
            index = found->second;
        } else {
            index = allocate(text);
        }
        Entry& entry = *_entries[index];
        if (immortal) {
            entry.immortal = true;
        } else if (!entry.immortal) {
            ++entry.references;
        }
        return handleOf(index, entry);
    }

    // Null for a handle that was freed or never existed. The pointer aims into the entry's own
    // string, so it is only meaningful while the text still has a holder.
    const char* text(omni::fabric::TokenC handle) {
        std::lock_guard<std::mutex> lock(_mutex);
        const Entry* entry = find(handle);
        return entry ? entry->text.c_str() : nullptr;
    }

    void addRef(omni::fabric::TokenC handle) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (Entry* entry = find(handle); entry && !entry->immortal) {
            ++entry->references;
        }
    }

    // Stale, unknown and immortal handles are ignored. At zero, the map key is erased before the
    // text is cleared, because the key is a view of that very string. The bumped generation makes
    // every outstanding handle to the old text resolve to null.
    void removeRef(omni::fabric::TokenC handle) {
        std::lock_guard<std::mutex> lock(_mutex);
        Entry* entry = find(handle);
        if (entry == nullptr || entry->immortal || --entry->references > 0) {
            return;
        }
        // The last reference: the text goes, and the entry may serve another text.
        _byText.erase(std::string_view(entry->text));
        entry->text.clear();
        entry->live = false;
        ++entry->generation;
        // The index comes back from the handle's low 32 bits, which hold index + 1.
        _free.push_back(static_cast<uint32_t>(handle.token & 0xffffffffu) - 1);
    }

    // Texts held now (counted and immortal).
    size_t liveCount() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _byText.size();
    }

    // Takes no reference, so the handle goes stale once its holders drop it.
    omni::fabric::TokenC findHandle(const char* text) {
        if (text == nullptr || *text == '\0') {
            return omni::fabric::TokenC();
        }
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _byText.find(std::string_view(text));
        return found == _byText.end() ? omni::fabric::TokenC()
                                      : handleOf(found->second, *_entries[found->second]);
    }

  private:
    // live is false while the entry waits on the free list. generation starts at 1 and only grows,
    // so a handle matches only the current owner of its index.
    struct Entry {
        std::string text;
        uint32_t generation = 1;
        int64_t references = 0;
        bool immortal = false;
        bool live = false;
    };

    // Runs with the mutex held and reuses the most recently freed index first. The key is made
    // after text is assigned, so it views the entry's own string, which unique_ptr keeps in place
    // when _entries grows.
    uint32_t allocate(const char* text) {
        uint32_t index = 0;
        if (!_free.empty()) {
            index = _free.back();
            _free.pop_back();
        } else {
            index = static_cast<uint32_t>(_entries.size());
            _entries.push_back(std::make_unique<Entry>());
        }
        Entry& entry = *_entries[index];
        entry.text = text;
        entry.references = 0;
        entry.immortal = false;
        entry.live = true;
        _byText.emplace(std::string_view(entry.text), index);
        return index;
    }

    // Example: index 0 at generation 1 gives 0x0000000100000001, with the top bit added once the
    // entry is immortal. The generation is cut to 31 bits so it never reaches that bit.
    static omni::fabric::TokenC handleOf(uint32_t index, const Entry& entry) {
        omni::fabric::TokenC handle;
        handle.token = (uint64_t(entry.generation & 0x7fffffffu) << 32) | (uint64_t(index) + 1);
        if (entry.immortal) {
            handle.token |= kImmortalBit;
        }
        return handle;
    }

    // A zero low half is the empty handle. After the bounds check, the entry must be live and its
    // 31-bit generation must equal the handle's, with the immortal bit masked off.
    Entry* find(omni::fabric::TokenC handle) {
        const uint64_t low = handle.token & 0xffffffffu;
        if (low == 0 || low > _entries.size()) {
            return nullptr;
        }
        Entry* entry = _entries[low - 1].get();
        const uint64_t generation = (handle.token & ~kImmortalBit) >> 32;
        return entry->live && generation == (entry->generation & 0x7fffffffu) ? entry : nullptr;
    }

    std::mutex _mutex;
    std::vector<std::unique_ptr<Entry>> _entries;  // stable addresses: keys view their texts
    std::vector<uint32_t> _free;
    std::unordered_map<std::string_view, uint32_t> _byText;
};

// Path texts, interned for the whole run.
class PathTable {
  public:
    // Paths are never freed, so handle n is the n-th distinct text (1-based) and 0 stays the empty
    // path. A repeated text returns its first handle.
    omni::fabric::PathC get(const char* text) {
        if (text == nullptr || *text == '\0') {
            return omni::fabric::PathC();
        }
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _byText.find(std::string_view(text));
        if (found != _byText.end()) {
            return omni::fabric::PathC{found->second};
        }
        _texts.push_back(std::make_unique<std::string>(text));
        const uint64_t handle = _texts.size();
        _byText.emplace(std::string_view(*_texts.back()), handle);
        return omni::fabric::PathC{handle};
    }

    // Texts are never removed, so any handle from 1 to the count stays resolvable.
    const char* text(omni::fabric::PathC handle) {
        std::lock_guard<std::mutex> lock(_mutex);
        return handle.path == 0 || handle.path > _texts.size() ? nullptr
                                                               : _texts[handle.path - 1]->c_str();
    }

  private:
    std::mutex _mutex;
    std::vector<std::unique_ptr<std::string>> _texts;
    std::unordered_map<std::string_view, uint64_t> _byText;
};

// Built on first use, whichever interface or export comes first.
TokenTable& tokens() {
    static TokenTable table;
    return table;
}

PathTable& paths() {
    static PathTable table;
    return table;
}

// Builds the table in place in memory the framework supplies. The functions follow IToken's member
// order: the first registers a counted text, the second an immortal one.
void constructToken(void* memory) {
    new (memory) omni::fabric::IToken{
        [](const char* text) { return tokens().get(text, false); },
        [](const char* text) { return tokens().get(text, true); },
        [](omni::fabric::TokenC handle) { return tokens().text(handle); },
        [](omni::fabric::TokenC handle) { tokens().addRef(handle); },
        [](omni::fabric::TokenC handle) { tokens().removeRef(handle); },
        [](const char* text) { return tokens().findHandle(text); },
    };
}

void constructPath(void* memory) {
    new (memory) omni::fabric::IPath{
        [](const char* text) { return paths().get(text); },
        [](omni::fabric::PathC handle) { return paths().text(handle); },
    };
}

void destroyNothing(void*) {}

// Each row gives the framework an interface's description, the size and alignment of the storage
// for its table, and its constructor and destructor.
carb::PluginRegistryEntry2::Interface2 g_interfaces[] = {
    {sizeof(carb::PluginRegistryEntry2::Interface2), omni::fabric::IToken::getInterfaceDesc(),
     sizeof(omni::fabric::IToken), alignof(omni::fabric::IToken), &constructToken, &destroyNothing,
     nullptr},
    {sizeof(carb::PluginRegistryEntry2::Interface2), omni::fabric::IPath::getInterfaceDesc(),
     sizeof(omni::fabric::IPath), alignof(omni::fabric::IPath), &constructPath, &destroyNothing,
     nullptr},
};

}  // namespace

CARB_EXPORT carb::Version carbGetFrameworkVersion() {
    return carb::kFrameworkVersion;
}

// Ignores a null entry. Otherwise it fills in the entry's own size, the plugin's name and
// description with hot reload disabled, and the interface array with its count, here two.
CARB_EXPORT void carbOnPluginRegisterEx2(carb::PluginFrameworkDesc*,
                                         carb::PluginRegistryEntry2* entry) {
    if (entry == nullptr) {
        return;
    }
    entry->sizeofThisStruct = sizeof(carb::PluginRegistryEntry2);
    entry->implDesc = carb::PluginImplDesc{"omni.fabric.plugin", "Fabric token and path services",
                                           "Quorvel", carb::PluginHotReload::eDisabled, "stand-in"};
    entry->interfaces = g_interfaces;
    entry->interfaceCount = sizeof(g_interfaces) / sizeof(g_interfaces[0]);
}

// Not in the platform's API: for tests, how many token texts the service holds now, so that a
// test can see that tokens nobody holds any more are freed.
CARB_EXPORT size_t omniFabricStandInLiveTokenCount() {
    return tokens().liveCount();
}
