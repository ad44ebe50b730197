// The plugin framework: loads plugin libraries, keeps their interfaces and hands them to clients.
// Any thread (one private lock); failures return false/nullptr and write an error to the log.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <carb/Types.h>

namespace carb {

// Which libraries loadPlugins considers. A library's plugin file name is its file name without a
// leading "lib" and the ".so" suffix; wildcards (fnmatch) are matched against that name.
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

class Framework {
  public:
    Framework();
    ~Framework();
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    // Loads every matching library not loaded yet; returns how many were added.
    size_t loadPlugins(const PluginLoadingDesc& desc = PluginLoadingDesc::getDefault());
    // Loads one plugin library; true when it is loaded (now or before).
    bool loadPlugin(const char* libraryPath);
    // Shuts the plugin down, destroys its interface objects and closes its library.
    bool unloadPlugin(const char* pluginName);
    // Unloads every plugin, the last loaded first.
    void unloadAllPlugins();
    bool isPluginLoaded(const char* pluginName);

    // The interface from the named plugin, or from any plugin (and the framework's own services)
    // when pluginName is nullptr. The acquire form logs an error when nothing matches.
    void* acquireInterfaceWithClient(const char* clientName, InterfaceDesc desc,
                                     const char* pluginName);
    void* tryAcquireInterfaceWithClient(const char* clientName, InterfaceDesc desc,
                                        const char* pluginName);
    // The interface from the library at this path, loading the library first when needed.
    void* acquireInterfaceFromLibraryWithClient(const char* clientName, InterfaceDesc desc,
                                                const char* libraryPath);
    // Ends one acquisition by this client. The object stays alive until its plugin is unloaded.
    // Releasing nullptr does nothing and succeeds.
    bool releaseInterfaceWithClient(const char* clientName, void* iface);

    template <typename T>
    T* acquireInterface(const char* clientName, const char* pluginName = nullptr) {
        return static_cast<T*>(
            acquireInterfaceWithClient(clientName, T::getInterfaceDesc(), pluginName));
    }
    template <typename T>
    T* tryAcquireInterface(const char* clientName, const char* pluginName = nullptr) {
        return static_cast<T*>(
            tryAcquireInterfaceWithClient(clientName, T::getInterfaceDesc(), pluginName));
    }
    template <typename T>
    T* acquireInterfaceFromLibrary(const char* clientName, const char* libraryPath) {
        return static_cast<T*>(
            acquireInterfaceFromLibraryWithClient(clientName, T::getInterfaceDesc(), libraryPath));
    }
    template <typename T>
    bool releaseInterface(const char* clientName, T* iface) {
        return releaseInterfaceWithClient(clientName, iface);
    }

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
