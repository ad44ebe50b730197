// liveFabricTokenCount: how many token texts the Fabric plugin stand-in holds right now, read
// through the stand-in's test-only hook (the platform's token API has no such count). Test
// threads; std::nullopt when the plugin is not loaded or has no hook.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <optional>
#include <string>

#include <carb/Framework.h>

namespace qvtest {

inline std::optional<size_t> liveFabricTokenCount() {
    const std::string plugin = carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
    void* library = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return std::nullopt;
    }
    using CountFn = size_t (*)();
    const auto count =
        reinterpret_cast<CountFn>(::dlsym(library, "omniFabricStandInLiveTokenCount"));
    std::optional<size_t> result;
    if (count != nullptr) {
        result = count();
    }
    ::dlclose(library);  // only the reference RTLD_NOLOAD took
    return result;
}

}  // namespace qvtest
