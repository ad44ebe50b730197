// CARB_PLUGIN_IMPL: writes a plugin's registration, version and default start-up and shutdown
// entry points for the interface types it lists, and fills the module's framework pointer and
// client name at registration. Called by the framework on its loading thread; failures are the
// framework's to report.
//
// Each listed type is constructed in the framework's memory and handed to `fillInterface(T&)`,
// which the plugin defines (found by argument-dependent lookup: declare it in the type's
// namespace). Follows: both registrations, carbGetFrameworkVersion returning kFrameworkVersion,
// the default pre-start-up and post-shutdown entries (the optional services taken for the
// plugin and given back). Leaves out: versioned interfaces (CARB_PLUGIN_IMPL_EX), log channels.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>

#include <carb/Framework.h>

namespace carb {
namespace detail {

// Services a plugin takes at start-up; each may be absent.
inline const InterfaceDesc kPluginDefaultServices[] = {
    {"carb::profiler::IProfiler", {1, 5}},
    {"carb::settings::ISettings", {1, 1}},
    {"carb::dictionary::IDictionary", {1, 2}},
    {"carb::assert::IAssert", {1, 1}},
    {"carb::l10n::IL10n", {1, 0}},
};

template <typename... Interfaces>
class PluginImpl {
  public:
    static void registerEx2(const PluginImplDesc& impl, PluginFrameworkDesc* frameworkDesc,
                            PluginRegistryEntry2* entry) {
        keep(impl, frameworkDesc);
        if (entry == nullptr) {
            return;
        }
        static PluginRegistryEntry2::Interface2 records[] = {
            {sizeof(PluginRegistryEntry2::Interface2), Interfaces::getInterfaceDesc(),
             sizeof(Interfaces), alignof(Interfaces), &construct<Interfaces>, &destroy<Interfaces>,
             nullptr}...};
        entry->sizeofThisStruct = sizeof(PluginRegistryEntry2);
        entry->implDesc = impl;
        entry->interfaces = records;
        entry->interfaceCount = sizeof...(Interfaces);
    }

    // The older registration: one object per interface, made on the first call and kept until
    // the library unloads.
    static void registerEx(const PluginImplDesc& impl, PluginFrameworkDesc* frameworkDesc,
                           PluginRegistryEntry* entry) {
        keep(impl, frameworkDesc);
        if (entry == nullptr) {
            return;
        }
        static PluginRegistryEntry::Interface records[] = {
            {Interfaces::getInterfaceDesc(), olderObject<Interfaces>(), sizeof(Interfaces)}...};
        entry->implDesc = impl;
        entry->interfaces = records;
        entry->interfaceCount = sizeof...(Interfaces);
    }

    static void preStartup() {
        if (Framework* framework = getFramework()) {
            for (size_t i = 0; i < std::size(kPluginDefaultServices); ++i) {
                services()[i] = framework->tryAcquireInterfaceWithClient(
                    g_carbClientName, kPluginDefaultServices[i], nullptr);
            }
        }
    }

    static void postShutdown() {
        Framework* framework = getFramework();
        for (size_t i = std::size(kPluginDefaultServices); i-- > 0;) {
            if (framework != nullptr && services()[i] != nullptr) {
                framework->releaseInterfaceWithClient(g_carbClientName, services()[i]);
            }
            services()[i] = nullptr;
        }
    }

  private:
    static void keep(const PluginImplDesc& impl, PluginFrameworkDesc* frameworkDesc) {
        if (frameworkDesc != nullptr) {
            g_carbFramework = frameworkDesc->framework;
        }
        g_carbClientName = impl.name;
    }

    template <typename T>
    static void construct(void* memory) {
        T* object = new (memory) T();
        fillInterface(*object);
    }
    template <typename T>
    static void destroy(void* memory) {
        static_cast<T*>(memory)->~T();
    }
    template <typename T>
    static const void* olderObject() {
        static std::unique_ptr<T> object;
        if (!object) {
            object = std::make_unique<T>();
            fillInterface(*object);
        }
        return object.get();
    }
    static void** services() {
        static void* held[std::size(kPluginDefaultServices)] = {};
        return held;
    }
};

}  // namespace detail
}  // namespace carb

// In exactly one translation unit of the plugin, at global scope: its PluginImplDesc, then every
// interface type it serves.
#define CARB_PLUGIN_IMPL(impl, ...)                                                     \
    CARB_FRAMEWORK_GLOBALS(nullptr)                                                     \
    CARB_EXPORT carb::Version carbGetFrameworkVersion() {                               \
        return carb::kFrameworkVersion;                                                 \
    }                                                                                   \
    CARB_EXPORT void carbOnPluginRegisterEx2(carb::PluginFrameworkDesc* frameworkDesc,  \
                                             carb::PluginRegistryEntry2* entry) {       \
        carb::detail::PluginImpl<__VA_ARGS__>::registerEx2(impl, frameworkDesc, entry); \
    }                                                                                   \
    CARB_EXPORT void carbOnPluginRegisterEx(carb::PluginFrameworkDesc* frameworkDesc,   \
                                            carb::PluginRegistryEntry* entry) {         \
        carb::detail::PluginImpl<__VA_ARGS__>::registerEx(impl, frameworkDesc, entry);  \
    }                                                                                   \
    CARB_EXPORT void carbOnPluginPreStartup() {                                         \
        carb::detail::PluginImpl<__VA_ARGS__>::preStartup();                            \
    }                                                                                   \
    CARB_EXPORT void carbOnPluginPostShutdown() {                                       \
        carb::detail::PluginImpl<__VA_ARGS__>::postShutdown();                          \
    }
