// The plugin framework: loads plugin libraries, keeps their interfaces and hands them to clients.
// Any thread (one private lock); failures return false/nullptr and write an error to the log.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <carb/Types.h>

// The calling module's client name: every shared object and executable has its own (hidden, so a
// plugin never sees another module's). Executables and bindings modules define it with
// CARB_GLOBALS; a plugin defines it empty with CARB_GLOBALS(nullptr) and sets it to its plugin name
// when it registers. The acquire and release templates below act on behalf of this client.
extern const char* g_carbClientName __attribute__((visibility("hidden")));

#define CARB_GLOBALS(clientName) \
    __attribute__((visibility("hidden"))) const char* g_carbClientName = clientName;

namespace carb {

// Which libraries loadPlugins considers. A library's plugin file name is its file name without a
// leading "lib" and the ".so" suffix; wildcards (fnmatch) are matched against that name.
// Follows: search paths, load and exclude wildcards. Leaves out: recursive search, config files.
struct PluginLoadingDesc {
    // Folders to search; "" is the folder that holds libcarb.so, and relative paths are taken
    // from there too.
    const char* const* searchPaths;
    size_t searchPathCount;
    const char* const* loadedFileWildcards;
    size_t loadedFileWildcardCount;
    const char* const* excludedFileWildcards;
    size_t excludedFileWildcardCount;

    // Search path "" and wildcard "*.plugin".
    static PluginLoadingDesc getDefault();
};

// Follows: both registrations, start-up on the first acquisition of a plugin's interface and
// shutdown at unload only when started, acquisition by plugin name on behalf of a client,
// per-client release. Leaves out: dependencies between plugins, hot reload, interface listing,
// default plugins.
class Framework {
  public:
    Framework();
    ~Framework();
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    // Loads every matching library not loaded yet; returns how many were added.
    size_t loadPlugins(const PluginLoadingDesc& desc = PluginLoadingDesc::getDefault());
    // Loads and registers one plugin library (its interface objects are constructed, the plugin is
    // not started); true when it is loaded (now or before).
    bool loadPlugin(const char* libraryPath);
    // Shuts the plugin down when it was started, destroys its interface objects and closes its
    // library.
    bool unloadPlugin(const char* pluginName);
    // Unloads every plugin, the last loaded first.
    void unloadAllPlugins();
    bool isPluginLoaded(const char* pluginName);

    // The interface from the plugin named pluginName, or from any plugin (and the framework's own
    // services) when pluginName is nullptr, for the client clientName. The plugin that serves it
    // is started first if it is not yet. The acquire form logs an error when nothing is found;
    // the try form returns nullptr without a log line. A nullptr client acquires without being
    // recorded (it has nothing to release).
    void* acquireInterfaceWithClient(const char* clientName, InterfaceDesc desc,
                                     const char* pluginName);
    void* tryAcquireInterfaceWithClient(const char* clientName, InterfaceDesc desc,
                                        const char* pluginName);
    // The interface from the library at this path, loading the library first when needed.
    void* acquireInterfaceFromLibraryWithClient(const char* clientName, InterfaceDesc desc,
                                                const char* libraryPath);
    // Ends one acquisition by this client. The object stays alive until its plugin is unloaded.
    // Releasing nullptr does nothing; a nullptr client, or an interface the client does not hold,
    // is refused with an error in the log.
    void releaseInterfaceWithClient(const char* clientName, void* iface);

    // The same, on behalf of the calling module's client (g_carbClientName).
    template <typename T>
    T* acquireInterface(const char* pluginName = nullptr) {
        return static_cast<T*>(
            acquireInterfaceWithClient(g_carbClientName, T::getInterfaceDesc(), pluginName));
    }
    template <typename T>
    T* tryAcquireInterface(const char* pluginName = nullptr) {
        return static_cast<T*>(
            tryAcquireInterfaceWithClient(g_carbClientName, T::getInterfaceDesc(), pluginName));
    }
    template <typename T>
    T* acquireInterfaceFromLibrary(const char* libraryPath) {
        return static_cast<T*>(acquireInterfaceFromLibraryWithClient(
            g_carbClientName, T::getInterfaceDesc(), libraryPath));
    }
    template <typename T>
    void releaseInterface(T* iface) {
        releaseInterfaceWithClient(g_carbClientName, iface);
    }

    // Not in the platform's API; for tests: how many acquisitions of iface the client holds.
    size_t countAcquisitions(const char* clientName, const void* iface);

  private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

// The process's framework, or nullptr before acquireFramework and after releaseFramework.
Framework* getFramework();

// The folder that holds libcarb.so (the meaning of the empty search path).
std::string getFrameworkDirectory();

}  // namespace carb

// Creates the process's framework on the first call and returns it; nullptr when the caller was
// built for an incompatible framework version.
CARB_EXPORT carb::Framework* acquireFramework(const char* appName, carb::Version frameworkVersion);
CARB_EXPORT bool isFrameworkValid();
// Unloads every plugin and destroys the framework.
CARB_EXPORT void releaseFramework();
