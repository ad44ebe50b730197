// Plugin framework records: versions, interface and plugin descriptors, the registration entries a
// plugin fills and the framework pointers it receives. Plain data; no behaviour, no failures.
#pragma once

#include <cstddef>
#include <cstdint>

#include <carb/Interface.h>
#include <carb/Version.h>

// Entry points and host functions must stay visible even in builds that hide symbols by default.
#define CARB_EXPORT extern "C" __attribute__((visibility("default")))

namespace omni {
namespace core {
class ITypeFactory;
}
namespace log {
class ILog;
}
namespace structuredlog {
class IStructuredLog;
}
}  // namespace omni

namespace carb {

class Framework;

// Follows: the two settings. Leaves out: hot reload itself (the setting is only carried).
enum class PluginHotReload { eDisabled, eEnabled };

// Follows: the documented fields. Leaves out: nothing; only the name is acted on.
struct PluginImplDesc {
    const char* name;
    const char* description;
    const char* author;
    PluginHotReload hotReload;
    const char* build;
};

// The older registration: the plugin hands out objects that it constructed itself.
// Follows: the record layout. Leaves out: nothing.
struct PluginRegistryEntry {
    PluginImplDesc implDesc;
    struct Interface {
        InterfaceDesc desc;
        const void* ptr;
        size_t size;
    };
    Interface* interfaces;
    size_t interfaceCount;
};

// The current registration: the framework allocates `size` bytes aligned to `align` and the
// plugin only constructs and destroys its object in that memory.
// Follows: the record layout and construction in host memory. Leaves out: the versioned
// constructor (never called).
struct PluginRegistryEntry2 {
    size_t sizeofThisStruct;
    PluginImplDesc implDesc;
    struct Interface2 {
        size_t sizeofThisStruct;
        InterfaceDesc desc;
        size_t size;
        size_t align;
        void (*Constructor)(void* memory);
        void (*Destructor)(void* memory);
        // Constructs for a requested version; this framework never calls it.
        bool (*VersionedConstructor)(void* memory, Version* version);
    };
    Interface2* interfaces;
    size_t interfaceCount;
};

// Follows: the four pointers a plugin keeps. Leaves out: the reserved slots' meaning.
struct PluginFrameworkDesc {
    Framework* framework;
    omni::core::ITypeFactory* omniTypeFactory;
    omni::log::ILog* omniLog;
    omni::structuredlog::IStructuredLog* omniStructuredLog;
    void* Reserved[28];
};

// Entry points that a plugin library exports (C linkage).
using GetFrameworkVersionFn = Version (*)();
using OnPluginRegisterExFn = void (*)(PluginFrameworkDesc*, PluginRegistryEntry*);
using OnPluginRegisterEx2Fn = void (*)(PluginFrameworkDesc*, PluginRegistryEntry2*);
using OnPluginPreStartupFn = void (*)();
using OnPluginStartupFn = void (*)();
using OnPluginShutdownFn = void (*)();
using OnPluginPostShutdownFn = void (*)();

}  // namespace carb
