// carb/Types.h as documented: the plugin records, with InterfaceDesc and Version complete, and the
// entry-point typedefs.
#include <carb/Types.h>

#include <type_traits>

// Each assert breaks the build when the header gives a plugin record field another type, so such a
// change fails here rather than in the code that fills the record.
static_assert(std::is_same_v<decltype(carb::PluginImplDesc::name), const char*>);
static_assert(std::is_same_v<decltype(carb::PluginImplDesc::hotReload), carb::PluginHotReload>);
static_assert(std::is_same_v<decltype(carb::PluginRegistryEntry2::sizeofThisStruct), size_t>);
static_assert(
    std::is_same_v<decltype(carb::PluginRegistryEntry2::Interface2::desc), carb::InterfaceDesc>);
static_assert(
    std::is_same_v<decltype(carb::PluginRegistryEntry2::Interface2::Constructor), void (*)(void*)>);
static_assert(std::is_same_v<decltype(carb::PluginFrameworkDesc::framework), carb::Framework*>);
// The array bound is part of the type, so this pins exactly 28 reserved pointers as well as their
// element type.
static_assert(std::is_same_v<decltype(carb::PluginFrameworkDesc::Reserved), void* [28]>);
// Both arguments go in by pointer and nothing is returned.
static_assert(std::is_same_v<carb::OnPluginRegisterEx2Fn,
                             void (*)(carb::PluginFrameworkDesc*, carb::PluginRegistryEntry2*)>);
// The version comes back by value, from a call that takes no arguments.
static_assert(std::is_same_v<carb::GetFrameworkVersionFn, carb::Version (*)()>);
