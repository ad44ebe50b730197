// The plugin framework: loads plugin libraries, keeps their interfaces and hands them to clients.
// Any thread (one private lock); failures return false/nullptr and write an error to the log.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <carb/Types.h>

namespace carb {
class Framework;
}  // namespace carb

// The calling module's client name: every shared object and executable has its own (hidden, so a
// plugin never sees another module's). Defined by the module's globals macro: CARB_GLOBALS
// (carb/ClientUtils.h) in an application, CARB_PLUGIN_IMPL (carb/PluginUtils.h) in a plugin,
// CARB_BINDINGS (carb/BindingsUtils.h) in script bindings. The acquire and release templates
// below act on behalf of this client.
extern const char* g_carbClientName __attribute__((visibility("hidden")));

// The calling module's framework pointer: one per module (hidden), weakly defined so that no
// macro has to instantiate it; filled only by the plugin and bindings macros and by
// carb::acquireFrameworkAndRegisterBuiltins. Use carb::getFramework() to read it.
__attribute__((weak, visibility("hidden"))) carb::Framework* g_carbFramework = nullptr;

// Defines the module's client name; the application, plugin and bindings macros use it.
#define CARB_FRAMEWORK_GLOBALS(clientName) \
    __attribute__((visibility("hidden"))) const char* g_carbClientName = clientName;

namespace carb {

// The framework version this host implements and the one its clients are built for.
constexpr Version kFrameworkVersion{0, 7};

// Which libraries loadPlugins considers. A library's plugin file name is its file name without a
// leading "lib" and the ".so" suffix; wildcards (fnmatch) are matched against that name.
// Follows: the documented fields, search paths taken from the application's folder, load and
// exclude wildcards. Leaves out: recursive search and hot reload (the fields are carried only).
struct PluginLoadingDesc {
    // Folders to search; "" is the folder of the process's executable, and relative paths are
    // taken from there too.
    const char* const* searchPaths;
    size_t searchPathCount;
    bool searchRecursive;
    const char* const* loadedFileWildcards;
    size_t loadedFileWildcardCount;
    const char* const* reloadableFileWildcards;
    size_t reloadableFileWildcardCount;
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
    // The interface from the library at this path, loading it first when needed; nullptr
    // (with an error in the log) when it cannot be had.
    template <typename T>
    T* tryAcquireInterfaceFromLibrary(const char* libraryPath) {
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

// This module's framework pointer (g_carbFramework): nullptr until the module's plugin or
// bindings macro, or acquireFrameworkAndRegisterBuiltins, filled it.
inline Framework* getFramework() {
    return g_carbFramework;
}

// Not in the platform's API: the folder that holds libcarb.so, where the project's tools and
// tests find the Fabric plugin.
std::string getFrameworkDirectory();

// Creates the process's framework on the first call and returns it (the module's pointer is not
// filled); nullptr when the caller was built for an incompatible framework version.
__attribute__((visibility("default"))) Framework* acquireFramework(
    const char* appName, Version frameworkVersion = kFrameworkVersion);
// True from the first acquisition until a release.
__attribute__((visibility("default"))) bool isFrameworkValid();
// Unloads every plugin and destroys the framework.
__attribute__((visibility("default"))) void releaseFramework();

}  // namespace carb
