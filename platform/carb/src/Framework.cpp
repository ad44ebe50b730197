// The plugin framework: plugin libraries, their registration and shutdown, and the interfaces
// they offer to clients.
#include <carb/Framework.h>

#include <carb/logging/ILogging.h>
#include <carb/logging/Log.h>
#include <omni/core/BuiltIn.h>
#include <omni/core/Omni.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <utility>

namespace carb {
namespace {

// Source name put on every framework log message. acquire() also takes it as a plugin name meaning
// the framework itself, so a request naming it can reach the built-in logging interface.
constexpr const char* kFrameworkSource = "carb.framework";

// The text goes through a "%s" format, so a '%' in a plugin name or path is printed as is and
// never read as a conversion. __FILE__ and __LINE__ expand here, so every message carries this
// helper's location; only the function name passed in tells callers apart.
void logAt(int32_t level, const char* function, const std::string& text) {
    logging::getLogging()->log(kFrameworkSource, level, __FILE__, function, __LINE__, "%s",
                               text.c_str());
}

// Example: {1, 5} gives "1.5".
std::string versionText(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor);
}

// Name then version, e.g. "carb::logging::ILogging 1.5". A null name prints "(no name)" so that a
// broken registration record can still be described in a message.
std::string describe(const InterfaceDesc& desc) {
    return std::string(desc.name ? desc.name : "(no name)") + " " + versionText(desc.version);
}

// The canonical path, or "" when the file does not exist.
std::string canonicalPath(const std::string& path) {
    // realpath writes at most PATH_MAX bytes here and resolves links, "." and "..", so two
    // spellings of one library give the same string and findByPath treats them as one plugin.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return std::string();
    }
    return resolved;
}

// The folder of the process's executable: where relative and empty search paths start.
std::string applicationDirectory() {
    // On Linux this link names the running executable. If it cannot be resolved the path is "",
    // rfind gives npos and the result is ".".
    std::string path = canonicalPath("/proc/self/exe");
    const size_t slash = path.rfind('/');
    // Examples: "/opt/app/bin/app" gives "/opt/app/bin"; "/app" gives "/" because the slash is at
    // index 0; a path with no slash gives ".".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A power of two has one bit set, which value - 1 clears: 8 & 7 is 0, but 12 & 11 is 8. Zero is
// excluded first because 0 & anything is 0. Used to reject alignments that the aligned operator
// new cannot take.
bool isPowerOfTwo(size_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// "libfoo.plugin.so" -> "foo.plugin"; "" for files that are not shared libraries.
std::string pluginFileName(const std::string& fileName) {
    const std::string suffix = ".so";
    // The name must be longer than ".so" and end with it exactly, so ".so" alone and versioned
    // names such as "libfoo.plugin.so.1" both give "".
    if (fileName.size() <= suffix.size() ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::string();
    }
    std::string stem = fileName.substr(0, fileName.size() - suffix.size());
    // "lib" is stripped only when something follows it: "lib.so" gives "lib", not "".
    if (stem.rfind("lib", 0) == 0 && stem.size() > 3) {
        stem = stem.substr(3);
    }
    return stem;
}

// fnmatch with no flags, and null entries are skipped. The array is read for count entries, so a
// null array must come with a count of zero, as an empty exclusion list does.
bool matchesAny(const std::string& name, const char* const* wildcards, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (wildcards[i] != nullptr && ::fnmatch(wildcards[i], name.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// One registered interface as the framework keeps it. name and version are copied out of the
// plugin's record; object is the pointer handed to clients.
struct LoadedInterface {
    std::string name;
    Version version;
    void* object;
    // Set for objects that live in memory this framework allocated (the current registration).
    void (*destructor)(void*);
    // Alignment of the framework's allocation, needed again by the aligned operator delete; 0 for
    // objects from the older registration.
    size_t align;
};

// A plugin is registered at load and started on the first acquisition of one of its interfaces.
enum class PluginStage { eLoaded, eStarting, eStarted, eFailed };

// One library opened with dlopen. name comes from its registration, libraryPath is the canonical
// path used to spot a second load of the same file, and handle is closed in unloadAt.
struct LoadedPlugin {
    std::string name;
    std::string libraryPath;
    void* handle = nullptr;
    std::vector<LoadedInterface> interfaces;
    // start() moves this from eLoaded to eStarting, then to eStarted or eFailed. While the plugin
    // stays loaded, no code moves it back to eLoaded.
    PluginStage stage = PluginStage::eLoaded;
    // Which start-up entry points ran to the end: each has its shutdown counterpart at unload.
    bool preStartupDone = false;
    bool startupDone = false;
};

// "" resolves to the executable's folder. "*.plugin" is matched after pluginFileName drops "lib"
// and ".so", so "libfoo.plugin.so" loads by default.
const char* kDefaultSearchPaths[] = {""};
const char* kDefaultWildcards[] = {"*.plugin"};

}  // namespace

// One search path and one include wildcard; every other pointer is null, every other count zero
// and the flag false.
PluginLoadingDesc PluginLoadingDesc::getDefault() {
    return PluginLoadingDesc{
        kDefaultSearchPaths, 1, false, kDefaultWildcards, 1, nullptr, 0, nullptr, 0};
}

// All state sits behind one recursive mutex: _plugins in load order and _acquisitions counting
// outstanding acquisitions. The public methods take the lock; the private helpers expect it to be
// held already.
class Framework::Impl {
  public:
    explicit Impl(Framework* owner) : _owner(owner) {}

    // For each search path in order, lists the files sorted by name, turns each into a plugin
    // name, and loads it when it matches an include wildcard and no exclude wildcard. Returns how
    // many libraries were newly added; failures and libraries already loaded are not counted. A
    // null or empty include list falls back to "*.plugin".
    size_t loadPlugins(const PluginLoadingDesc& desc) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        const char* const* wildcards = desc.loadedFileWildcards;
        size_t wildcardCount = desc.loadedFileWildcardCount;
        if (wildcards == nullptr || wildcardCount == 0) {
            wildcards = kDefaultWildcards;
            wildcardCount = 1;
        }
        size_t added = 0;
        // Zero search paths loads nothing and returns 0.
        for (size_t i = 0; i < desc.searchPathCount; ++i) {
            const std::string folder = resolveSearchPath(desc.searchPaths[i]);
            for (const std::string& fileName : listFiles(folder)) {
                const std::string pluginName = pluginFileName(fileName);
                if (pluginName.empty() || !matchesAny(pluginName, wildcards, wildcardCount) ||
                    matchesAny(pluginName, desc.excludedFileWildcards,
                               desc.excludedFileWildcardCount)) {
                    continue;
                }
                const std::string path = folder + "/" + fileName;
                // The library is skipped here because loadLocked would return the plugin already
                // loaded as non-null, and it would then be counted as added.
                if (findByPath(canonicalPath(path)) != nullptr) {
                    continue;
                }
                // loadLocked has already logged a failure, and the scan goes on with the next
                // file.
                if (loadLocked(path) != nullptr) {
                    ++added;
                }
            }
        }
        return added;
    }

    // Also true when the library was loaded before, since loadLocked returns the existing plugin.
    bool loadPlugin(const char* libraryPath) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (libraryPath == nullptr || *libraryPath == '\0') {
            logAt(logging::kLevelError, __func__, "Cannot load a plugin: empty library path");
            return false;
        }
        return loadLocked(libraryPath) != nullptr;
    }

    bool unloadPlugin(const char* pluginName) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // Matches the registered plugin name, not the file name. A null name becomes "", which
        // never matches because acceptIdentity rejects empty names, so the call logs and returns
        // false.
        const std::string name = pluginName ? pluginName : "";
        for (size_t i = 0; i < _plugins.size(); ++i) {
            if (_plugins[i]->name == name) {
                unloadAt(i);
                return true;
            }
        }
        logAt(logging::kLevelError, __func__, "Cannot unload plugin '" + name + "': not loaded");
        return false;
    }

    void unloadAllPlugins() {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // Reverse load order. The size is read again on each pass because plugin shutdown code may
        // itself load or unload plugins.
        while (!_plugins.empty()) {
            unloadAt(_plugins.size() - 1);
        }
    }

    bool isPluginLoaded(const char* pluginName) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        // By registered name; a plugin whose start-up failed still counts as loaded.
        return pluginName != nullptr && findByName(pluginName) != nullptr;
    }

    // Searches the built-in logging interface first (only when no plugin is named, or the name is
    // "carb.framework"), then plugins in load order. The first compatible interface whose plugin
    // starts wins; a plugin that offers the interface but fails to start is passed over. Example:
    // a request for ILogging 1.2 against the built-in 1.5 matches, since the majors agree and 1.5
    // is not older; a request for 1.6 does not.
    void* acquire(const char* clientName, InterfaceDesc desc, const char* pluginName,
                  bool reportFailure) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        void* object = nullptr;
        // A null interface name matches nothing and ends in the failure path.
        if (desc.name != nullptr) {
            if (pluginName == nullptr || std::string(pluginName) == kFrameworkSource) {
                object = findBuiltIn(desc);
            }
            // Indexes, not iterators: a plugin's start-up may load further plugins.
            for (size_t i = 0; object == nullptr && i < _plugins.size(); ++i) {
                LoadedPlugin& plugin = *_plugins[i];
                if (pluginName == nullptr || plugin.name == pluginName) {
                    void* candidate = findIn(plugin, desc);
                    // start runs only when the plugin really offers a match, so searching a plugin
                    // never starts it.
                    if (candidate != nullptr && start(plugin)) {
                        object = candidate;
                    }
                }
            }
        }
        if (object == nullptr) {
            // false for tryAcquireInterfaceWithClient, which fails without a message.
            if (reportFailure) {
                logAt(logging::kLevelError, __func__,
                      "Failed to acquire interface " + describe(desc) + " for client '" +
                          clientText(clientName) + "' from " +
                          (pluginName ? "plugin '" + std::string(pluginName) + "'"
                                      : std::string("any plugin")));
            }
            return nullptr;
        }
        // Each success adds one to this client's count for this object; release takes one off.
        record(clientName, object);
        return object;
    }

    // Loads the library, or reuses it when its canonical path is already loaded, then takes the
    // interface only from that plugin, with no built-in or other plugin as fallback. The library
    // stays loaded even when it lacks the interface or fails to start.
    void* acquireFromLibrary(const char* clientName, InterfaceDesc desc, const char* libraryPath) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (libraryPath == nullptr || *libraryPath == '\0') {
            logAt(logging::kLevelError, __func__,
                  "Failed to acquire interface " + describe(desc) + ": empty library path");
            return nullptr;
        }
        LoadedPlugin* plugin = loadLocked(libraryPath);
        if (plugin == nullptr) {
            return nullptr;  // the load failure is already logged
        }
        // A null interface name ends in the "offers no interface" message.
        void* object = desc.name ? findIn(*plugin, desc) : nullptr;
        if (object == nullptr) {
            logAt(logging::kLevelError, __func__,
                  "Plugin '" + plugin->name + "' (" + plugin->libraryPath +
                      ") offers no interface " + describe(desc));
            return nullptr;
        }
        if (!start(*plugin)) {
            logAt(logging::kLevelError, __func__,
                  "Failed to acquire interface " + describe(desc) + ": plugin '" + plugin->name +
                      "' (" + plugin->libraryPath + ") did not start");
            return nullptr;
        }
        record(clientName, object);
        return object;
    }

    // A null pointer is ignored without a message. Counts are kept per client name and object, so
    // releasing under a name other than the one that acquired is logged as an error. Releasing
    // never shuts down or unloads a plugin.
    void release(const char* clientName, void* iface) {
        if (iface == nullptr) {
            return;
        }
        // Formatted before the lock is taken; used only in the messages.
        std::ostringstream address;
        address << iface;
        if (clientName == nullptr) {
            logAt(logging::kLevelError, __func__,
                  "Cannot release interface " + address.str() + ": no client name");
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        const auto found = _acquisitions.find({clientName, iface});
        if (found == _acquisitions.end()) {
            logAt(logging::kLevelError, __func__,
                  "Client '" + std::string(clientName) +
                      "' releases an interface it does not hold: " + address.str());
            return;
        }
        // Erased at zero, so countAcquisitions then returns 0 and the map holds no empty entries.
        if (--found->second == 0) {
            _acquisitions.erase(found);
        }
    }

    // Outstanding acquisitions of this object by this client: 0 for a null name, for a pair never
    // acquired, or once the owning plugin is unloaded, because unloadAt drops its entries.
    size_t countAcquisitions(const char* clientName, const void* iface) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (clientName == nullptr) {
            return 0;
        }
        // const_cast only builds the lookup key, whose type holds a non-const pointer.
        const auto found = _acquisitions.find({clientName, const_cast<void*>(iface)});
        return found == _acquisitions.end() ? 0 : found->second;
    }

  private:
    static std::string clientText(const char* clientName) {
        return clientName ? clientName : "(unnamed client)";
    }

    // An acquisition without a client name is handed out untracked: it could never be released.
    void record(const char* clientName, void* object) {
        if (clientName != nullptr) {
            // The name is copied into the key, so the caller's string need not outlive the call.
            // Two acquisitions under one name give a count of 2.
            ++_acquisitions[{clientName, object}];
        }
    }

    // Starts the plugin on its first use: pre-start-up, then start-up, each when exported. True
    // when it is started, or starting further up this thread's stack (a plugin that asks for its
    // own interface while it starts). A plugin whose start-up failed stays unusable until it is
    // unloaded.
    bool start(LoadedPlugin& plugin) {
        if (plugin.stage != PluginStage::eLoaded) {
            // eStarted and eStarting give true, eFailed gives false. A re-entrant acquire during
            // start-up therefore gets the object before start-up has finished.
            return plugin.stage != PluginStage::eFailed;
        }
        // Set before any plugin code runs, so a re-entrant call sees eStarting and does not run
        // the start-up entry points a second time.
        plugin.stage = PluginStage::eStarting;
        const auto preStartup = reinterpret_cast<OnPluginPreStartupFn>(
            ::dlsym(plugin.handle, "carbOnPluginPreStartup"));
        const auto startup =
            reinterpret_cast<OnPluginStartupFn>(::dlsym(plugin.handle, "carbOnPluginStartup"));
        // A missing entry point counts as run, so a plugin that exports neither is started at
        // once.
        plugin.preStartupDone =
            preStartup == nullptr || callGuarded(plugin, "carbOnPluginPreStartup", preStartup);
        // Start-up runs only after pre-start-up succeeded. If pre-start-up succeeds and start-up
        // fails, unload runs post-shutdown but not shutdown.
        plugin.startupDone =
            plugin.preStartupDone &&
            (startup == nullptr || callGuarded(plugin, "carbOnPluginStartup", startup));
        plugin.stage = plugin.startupDone ? PluginStage::eStarted : PluginStage::eFailed;
        return plugin.startupDone;
    }

    // null or "" gives the executable's folder; "/abs" is kept as is; "plugins" gives "<executable
    // folder>/plugins". It is not canonicalised here; loadLocked canonicalises each file.
    static std::string resolveSearchPath(const char* searchPath) {
        const std::string path = searchPath ? searchPath : "";
        if (path.empty()) {
            return applicationDirectory();
        }
        if (path.front() == '/') {
            return path;
        }
        return applicationDirectory() + "/" + path;
    }

    // Regular files (or links to them) in the folder, sorted so that loading order is stable.
    static std::vector<std::string> listFiles(const std::string& folder) {
        // stat follows links, so a link to a regular file is listed while folders and dangling
        // links are left out. std::sort orders by bytes, so "B" comes before "a".
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            // The literal keeps the message attributed to loadPlugins instead of this helper. An
            // unreadable folder yields no files, and the other search paths are still scanned.
            logAt(logging::kLevelError, "loadPlugins",
                  "Cannot read plugin search path '" + folder + "'");
            return names;
        }
        while (const dirent* entry = ::readdir(dir)) {
            struct stat info {};
            const std::string path = folder + "/" + entry->d_name;
            if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    void* findBuiltIn(const InterfaceDesc& desc) {
        // The logging service is the only built-in. The caller must pass a non-null name, since
        // one is turned into a std::string here.
        const InterfaceDesc logging = logging::ILogging::getInterfaceDesc();
        if (std::string(desc.name) == logging.name &&
            isVersionSemanticallyCompatible(desc.name, desc.version, logging.version)) {
            return logging::getLogging();
        }
        return nullptr;
    }

    // The first registered match in registration order; names must be equal exactly. The request's
    // version is the minimum and the registered one the candidate. desc.name must not be null.
    static void* findIn(const LoadedPlugin& plugin, const InterfaceDesc& desc) {
        for (const LoadedInterface& candidate : plugin.interfaces) {
            if (candidate.name == desc.name &&
                isVersionSemanticallyCompatible(desc.name, desc.version, candidate.version)) {
                return candidate.object;
            }
        }
        return nullptr;
    }

    // Names are unique among loaded plugins because acceptIdentity refuses a duplicate, so at most
    // one can match.
    LoadedPlugin* findByName(const std::string& name) {
        for (auto& plugin : _plugins) {
            if (plugin->name == name) {
                return plugin.get();
            }
        }
        return nullptr;
    }

    LoadedPlugin* findByPath(const std::string& canonical) {
        // "" is what canonicalPath gives for a missing file, and it must match no plugin.
        if (canonical.empty()) {
            return nullptr;
        }
        for (auto& plugin : _plugins) {
            if (plugin->libraryPath == canonical) {
                return plugin.get();
            }
        }
        return nullptr;
    }

    // Loads, registers and constructs one plugin (it starts on first use); the loaded plugin, or
    // nullptr after logging why not. A library that was loaded before is returned as it is.
    LoadedPlugin* loadLocked(const std::string& requestedPath) {
        // The canonical path is both the existence check and the key that identifies the library.
        const std::string path = canonicalPath(requestedPath);
        if (path.empty()) {
            logAt(logging::kLevelError, "loadPlugin",
                  "Could not load plugin library '" + requestedPath + "': no such file");
            return nullptr;
        }
        if (LoadedPlugin* loaded = findByPath(path)) {
            return loaded;
        }
        // Resolve every symbol now so that a broken library fails here with a clear message, and
        // keep its symbols local so that two plugins never bind to each other's entry points.
        ::dlerror();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror was cleared just before dlopen, so this text is dlopen's own; it is read
            // once because each call clears it.
            const char* reason = ::dlerror();
            logAt(logging::kLevelError, "loadPlugin",
                  "Could not load plugin library '" + requestedPath +
                      "': " + (reason ? reason : "unknown reason"));
            return nullptr;
        }
        // Built before registration so registerPlugin can fill in its name and interfaces. It
        // enters _plugins only on success, so a failed library is never seen by acquire.
        auto plugin = std::make_unique<LoadedPlugin>();
        plugin->libraryPath = path;
        plugin->handle = handle;
        if (!registerPlugin(*plugin)) {
            // Interfaces constructed before a later record failed are destroyed while the library
            // is still open, since their destructors are code inside it.
            destroyInterfaces(*plugin);
            ::dlclose(handle);
            return nullptr;
        }
        _plugins.push_back(std::move(plugin));
        return _plugins.back().get();
    }

    // Version check, registration and construction of the interface objects.
    bool registerPlugin(LoadedPlugin& plugin) {
        // Order: framework version, then the record of framework pointers, then registration. The
        // current registration is used when a library exports both.
        const std::string& path = plugin.libraryPath;
        const auto getVersion = reinterpret_cast<GetFrameworkVersionFn>(
            ::dlsym(plugin.handle, "carbGetFrameworkVersion"));
        if (getVersion == nullptr) {
            logAt(logging::kLevelError, "loadPlugin",
                  "Plugin library '" + path + "' lacks the entry point carbGetFrameworkVersion");
            return false;
        }
        Version builtFor{};
        // The result comes out through the lambda so the call can run guarded.
        if (!callGuarded(plugin, "carbGetFrameworkVersion", [&] { builtFor = getVersion(); })) {
            return false;
        }
        // The plugin's version is the minimum and this framework's the candidate: a plugin built
        // for 0.4 loads in framework 0.6, one built for 0.6 does not load in 0.4, and a different
        // major never loads.
        if (!isVersionSemanticallyCompatible("carb::Framework", builtFor, kFrameworkVersion)) {
            logAt(logging::kLevelError, "loadPlugin",
                  "Plugin library '" + path + "' is built for framework " + versionText(builtFor) +
                      "; this framework is " + versionText(kFrameworkVersion));
            return false;
        }
        // Zero-initialised so the reserved slots are null. The three runtime objects are null
        // while the core runtime is not running.
        PluginFrameworkDesc frameworkDesc{};
        frameworkDesc.framework = _owner;
        frameworkDesc.omniTypeFactory = static_cast<omni::core::ITypeFactory*>(
            omniGetBuiltInWithoutAcquire(OmniBuiltIn::eITypeFactory));
        frameworkDesc.omniLog =
            static_cast<omni::log::ILog*>(omniGetBuiltInWithoutAcquire(OmniBuiltIn::eILog));
        frameworkDesc.omniStructuredLog = static_cast<omni::structuredlog::IStructuredLog*>(
            omniGetBuiltInWithoutAcquire(OmniBuiltIn::eIStructuredLog));

        const auto register2 = reinterpret_cast<OnPluginRegisterEx2Fn>(
            ::dlsym(plugin.handle, "carbOnPluginRegisterEx2"));
        const auto register1 = reinterpret_cast<OnPluginRegisterExFn>(
            ::dlsym(plugin.handle, "carbOnPluginRegisterEx"));
        if (register2 != nullptr) {
            return registerCurrent(plugin, register2, frameworkDesc);
        }
        if (register1 != nullptr) {
            return registerOlder(plugin, register1, frameworkDesc);
        }
        logAt(logging::kLevelError, "loadPlugin",
              "Plugin library '" + path +
                  "' lacks the entry points carbOnPluginRegisterEx2 and carbOnPluginRegisterEx");
        return false;
    }

    bool registerCurrent(LoadedPlugin& plugin, OnPluginRegisterEx2Fn registerFn,
                         PluginFrameworkDesc& frameworkDesc) {
        // The framework writes its own size first and the plugin overwrites it; a smaller value
        // means a record the framework cannot read in full.
        PluginRegistryEntry2 entry{};
        entry.sizeofThisStruct = sizeof(entry);
        if (!callGuarded(plugin, "carbOnPluginRegisterEx2",
                         [&] { registerFn(&frameworkDesc, &entry); })) {
            return false;
        }
        if (entry.sizeofThisStruct < sizeof(PluginRegistryEntry2)) {
            return fail(plugin, "fills a registration record of unknown size " +
                                    std::to_string(entry.sizeofThisStruct));
        }
        if (!acceptIdentity(plugin, entry.implDesc, entry.interfaces != nullptr,
                            entry.interfaceCount)) {
            return false;
        }
        // When record i fails, records before it are already in plugin.interfaces, and loadLocked
        // destroys them.
        for (size_t i = 0; i < entry.interfaceCount; ++i) {
            const PluginRegistryEntry2::Interface2& record = entry.interfaces[i];
            if (record.sizeofThisStruct < sizeof(PluginRegistryEntry2::Interface2) ||
                record.desc.name == nullptr || record.Constructor == nullptr ||
                record.Destructor == nullptr || record.size == 0 || !isPowerOfTwo(record.align)) {
                return fail(plugin, "registers interface " + describe(record.desc) +
                                        " without a usable record (size " +
                                        std::to_string(record.size) + ", align " +
                                        std::to_string(record.align) + ")");
            }
            // nothrow gives null instead of throwing. The same alignment must be given to delete,
            // which is why LoadedInterface keeps it.
            void* memory =
                ::operator new(record.size, std::align_val_t(record.align), std::nothrow);
            if (memory == nullptr) {
                return fail(plugin, "needs " + std::to_string(record.size) +
                                        " bytes for interface " + describe(record.desc) +
                                        " and the allocation failed");
            }
            // A constructor that throws leaves no finished object, so the memory is freed without
            // a destructor call.
            if (!callGuarded(plugin, "the constructor of " + describe(record.desc),
                             [&] { record.Constructor(memory); })) {
                ::operator delete(memory, std::align_val_t(record.align));
                return false;
            }
            plugin.interfaces.push_back(LoadedInterface{record.desc.name, record.desc.version,
                                                        memory, record.Destructor, record.align});
        }
        return true;
    }

    bool registerOlder(LoadedPlugin& plugin, OnPluginRegisterExFn registerFn,
                       PluginFrameworkDesc& frameworkDesc) {
        // Zeroed, so a plugin that fills nothing has a null name and fails in acceptIdentity.
        PluginRegistryEntry entry{};
        if (!callGuarded(plugin, "carbOnPluginRegisterEx",
                         [&] { registerFn(&frameworkDesc, &entry); })) {
            return false;
        }
        if (!acceptIdentity(plugin, entry.implDesc, entry.interfaces != nullptr,
                            entry.interfaceCount)) {
            return false;
        }
        for (size_t i = 0; i < entry.interfaceCount; ++i) {
            const PluginRegistryEntry::Interface& record = entry.interfaces[i];
            if (record.desc.name == nullptr || record.ptr == nullptr) {
                return fail(plugin,
                            "registers interface " + describe(record.desc) + " without an object");
            }
            // The plugin owns this object; the framework never destroys it.
            plugin.interfaces.push_back(LoadedInterface{record.desc.name, record.desc.version,
                                                        const_cast<void*>(record.ptr), nullptr, 0});
        }
        return true;
    }

    // The name must be non-empty and not used by a loaded plugin: a second library registering
    // "foo" fails while the first stays loaded. The name is stored before the interface check.
    bool acceptIdentity(LoadedPlugin& plugin, const PluginImplDesc& implDesc, bool hasInterfaces,
                        size_t interfaceCount) {
        if (implDesc.name == nullptr || *implDesc.name == '\0') {
            return fail(plugin, "registers without a plugin name");
        }
        if (const LoadedPlugin* other = findByName(implDesc.name)) {
            return fail(plugin, "registers the name '" + std::string(implDesc.name) +
                                    "', which plugin library '" + other->libraryPath +
                                    "' already uses");
        }
        plugin.name = implDesc.name;
        if (!hasInterfaces || interfaceCount == 0) {
            return fail(plugin, "registers no interface");
        }
        return true;
    }

    // Always false, so callers can write return fail(...).
    static bool fail(const LoadedPlugin& plugin, const std::string& what) {
        logAt(logging::kLevelError, "loadPlugin",
              "Plugin library '" + plugin.libraryPath + "' " + what);
        return false;
    }

    // Runs plugin code; an exception leaving it becomes a logged failure instead of unwinding
    // through the framework.
    template <typename Fn>
    static bool callGuarded(const LoadedPlugin& plugin, const std::string& what, Fn&& fn) {
        // A std::exception adds its what() text to the message; any other thrown type is reported
        // by step name only. Messages name loadPlugin even when start or unload is the caller.
        try {
            fn();
            return true;
        } catch (const std::exception& e) {
            logAt(
                logging::kLevelError, "loadPlugin",
                "Plugin library '" + plugin.libraryPath + "' failed in " + what + ": " + e.what());
        } catch (...) {
            logAt(logging::kLevelError, "loadPlugin",
                  "Plugin library '" + plugin.libraryPath + "' failed in " + what);
        }
        return false;
    }

    // The counterparts of what start() ran, in reverse: shutdown after start-up, post-shutdown
    // after pre-start-up. A plugin that was never started is not shut down.
    static void shutDown(LoadedPlugin& plugin) {
        // The entry points are looked up only at unload. The flags are cleared afterwards so a
        // second call runs nothing.
        if (plugin.startupDone) {
            if (const auto shutdown = reinterpret_cast<OnPluginShutdownFn>(
                    ::dlsym(plugin.handle, "carbOnPluginShutdown"))) {
                callGuarded(plugin, "carbOnPluginShutdown", shutdown);
            }
        }
        if (plugin.preStartupDone) {
            if (const auto postShutdown = reinterpret_cast<OnPluginPostShutdownFn>(
                    ::dlsym(plugin.handle, "carbOnPluginPostShutdown"))) {
                callGuarded(plugin, "carbOnPluginPostShutdown", postShutdown);
            }
        }
        plugin.startupDone = false;
        plugin.preStartupDone = false;
    }

    // Destroys the objects that live in framework memory, the last constructed first.
    void destroyInterfaces(LoadedPlugin& plugin) {
        // Last constructed first. Entries from the older registration have no destructor and are
        // skipped, since the plugin owns them. A destructor that throws is logged and its memory
        // is still freed.
        for (auto it = plugin.interfaces.rbegin(); it != plugin.interfaces.rend(); ++it) {
            if (it->destructor != nullptr) {
                callGuarded(plugin, "the destructor of " + it->name,
                            [&] { it->destructor(it->object); });
                ::operator delete(it->object, std::align_val_t(it->align));
            }
        }
        plugin.interfaces.clear();
    }

    // Order: leave the table, shut down while the plugin's objects still exist, drop counts for
    // its objects, destroy them, and close the library last because the destructors are its code.
    void unloadAt(size_t index) {
        // Out of the table first: whatever the plugin does while shutting down, it no longer
        // finds itself there.
        std::unique_ptr<LoadedPlugin> plugin = std::move(_plugins[index]);
        _plugins.erase(_plugins.begin() + static_cast<std::ptrdiff_t>(index));
        shutDown(*plugin);
        // Matches by object pointer alone, so every client's count for any of this plugin's
        // objects is dropped.
        for (auto it = _acquisitions.begin(); it != _acquisitions.end();) {
            const bool ours =
                std::any_of(plugin->interfaces.begin(), plugin->interfaces.end(),
                            [&](const LoadedInterface& i) { return i.object == it->first.second; });
            it = ours ? _acquisitions.erase(it) : std::next(it);
        }
        destroyInterfaces(*plugin);
        // A failed close is only logged; the plugin record is freed anyway when plugin leaves
        // scope.
        if (::dlclose(plugin->handle) != 0) {
            const char* reason = ::dlerror();
            logAt(logging::kLevelError, __func__,
                  "Could not close plugin library '" + plugin->libraryPath +
                      "': " + (reason ? reason : "unknown reason"));
        }
    }

    // The Framework handed to plugins in PluginFrameworkDesc.
    Framework* _owner;
    // Recursive: plugins call back into the framework from their entry points (to acquire and
    // release services) while a load or unload holds the lock.
    std::recursive_mutex _mutex;
    // unique_ptr keeps each LoadedPlugin at a fixed address while the vector grows, so acquire can
    // hold a reference across start(), which may load more plugins.
    std::vector<std::unique_ptr<LoadedPlugin>> _plugins;
    // (client name, object) to outstanding count; entries are erased when they reach zero.
    std::map<std::pair<std::string, void*>, size_t> _acquisitions;
};

// Impl keeps this pointer, and plugins receive it at registration.
Framework::Framework() : _impl(std::make_unique<Impl>(this)) {}

// Plugins shut down while the framework they hold is still whole.
Framework::~Framework() {
    _impl->unloadAllPlugins();
}

// Each method forwards to Impl, which takes the lock itself.
size_t Framework::loadPlugins(const PluginLoadingDesc& desc) {
    return _impl->loadPlugins(desc);
}
bool Framework::loadPlugin(const char* libraryPath) {
    return _impl->loadPlugin(libraryPath);
}
bool Framework::unloadPlugin(const char* pluginName) {
    return _impl->unloadPlugin(pluginName);
}
void Framework::unloadAllPlugins() {
    _impl->unloadAllPlugins();
}
bool Framework::isPluginLoaded(const char* pluginName) {
    return _impl->isPluginLoaded(pluginName);
}

void* Framework::acquireInterfaceWithClient(const char* clientName, InterfaceDesc desc,
                                            const char* pluginName) {
    // The only difference from tryAcquireInterfaceWithClient is that a failure is logged.
    return _impl->acquire(clientName, desc, pluginName, true);
}

void* Framework::tryAcquireInterfaceWithClient(const char* clientName, InterfaceDesc desc,
                                               const char* pluginName) {
    return _impl->acquire(clientName, desc, pluginName, false);
}

void* Framework::acquireInterfaceFromLibraryWithClient(const char* clientName, InterfaceDesc desc,
                                                       const char* libraryPath) {
    return _impl->acquireFromLibrary(clientName, desc, libraryPath);
}

void Framework::releaseInterfaceWithClient(const char* clientName, void* iface) {
    _impl->release(clientName, iface);
}

size_t Framework::countAcquisitions(const char* clientName, const void* iface) {
    return _impl->countAcquisitions(clientName, iface);
}

namespace {

std::mutex g_frameworkMutex;  // serialises creating and destroying the framework
// Atomic so isFrameworkValid and carbStandInProcessFramework can read it without the mutex.
std::atomic<Framework*> g_framework{nullptr};

}  // namespace

// dladdr on a function of this code gives the file that contains the framework. When realpath
// fails the raw name is used, and "." when no file is known. Example: "/opt/app/lib/libcarb.so"
// gives "/opt/app/lib".
std::string getFrameworkDirectory() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&acquireFramework), &info) == 0 ||
        info.dli_fname == nullptr) {
        return ".";
    }
    std::string path = canonicalPath(info.dli_fname);
    if (path.empty()) {
        path = info.dli_fname;
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

Framework* acquireFramework(const char* appName, Version frameworkVersion) {
    // The requested version is the minimum and this framework the candidate. The check runs
    // without the lock; appName is used only in this message.
    if (!carb::isVersionSemanticallyCompatible("carb::Framework", frameworkVersion,
                                               carb::kFrameworkVersion)) {
        carb::logAt(carb::logging::kLevelError, __func__,
                    std::string("'") + (appName ? appName : "") + "' needs framework " +
                        carb::versionText(frameworkVersion) + "; this framework is " +
                        carb::versionText(carb::kFrameworkVersion));
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(carb::g_frameworkMutex);
    carb::Framework* framework = carb::g_framework.load();
    if (framework == nullptr) {
        // Created under the mutex so two first calls cannot make two frameworks; later calls
        // return the same one.
        framework = new carb::Framework();
        carb::g_framework.store(framework);
    }
    return framework;
}

bool isFrameworkValid() {
    // A snapshot only: another thread may create or release the framework right after.
    return g_framework.load() != nullptr;
}

void releaseFramework() {
    carb::Framework* framework = nullptr;
    {
        std::lock_guard<std::mutex> lock(carb::g_frameworkMutex);
        // exchange gives the pointer to exactly one caller, so a second release deletes nullptr,
        // which does nothing. From here on acquireFramework would create a new Framework, even
        // while the old one is still being destroyed.
        framework = carb::g_framework.exchange(nullptr);
    }
    // Outside the lock: unloading runs plugin code, which may ask for the framework.
    delete framework;
}

}  // namespace carb

// Not in the platform's API: the process's framework for the runtime-layer stand-in, which (like
// the real one) is no module of its own with a framework pointer. Declared by its only user.
CARB_EXPORT carb::Framework* carbStandInProcessFramework() {
    // The current framework, or nullptr, without creating one.
    return carb::g_framework.load();
}
