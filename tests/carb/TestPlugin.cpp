// A plugin whose entry points record each call in the test journal. Compile definitions choose
// which entry points exist and how registration goes wrong, one library per variant.
#include "TestInterfaces.h"
#include "TestJournal.h"

#include <carb/Framework.h>
#include <carb/logging/ILogging.h>
#include <carb/logging/Log.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#ifndef TP_NAME
#error "TP_NAME names the plugin"
#endif
#ifndef TP_VERSION_MAJOR
// A variant built without a major version reports 0.7 from carbGetFrameworkVersion, since the
// minor part there is fixed at 7.
#define TP_VERSION_MAJOR 0
#endif

// g_carbClientName starts null; both registration functions set it to TP_NAME, and
// carbOnPluginPreStartup passes it as the client of its optional-service queries.
CARB_FRAMEWORK_GLOBALS(nullptr)  // the plugin name, from registration on

namespace {

// Prefixing TP_NAME lets one journal hold events from several test libraries, each reading like
// "<TP_NAME>: carbOnPluginStartup".
void note(const std::string& event) {
    carbtest::journalAppend(std::string(TP_NAME) + ": " + event);
}

carb::Framework* g_framework = nullptr;
carb::logging::ILogging* g_logging = nullptr;

// Taken here rather than at start-up, because the framework constructs interface objects before
// it starts the plugin.
carb::logging::ILogging* logging() {
    // Only a non-null result is cached, so a failed lookup is tried again on the next call.
    if (g_logging == nullptr && g_framework != nullptr) {
        g_logging = g_framework->tryAcquireInterface<carb::logging::ILogging>();
    }
    return g_logging;
}

class Counter : public carbtest::ITestCounter {
  public:
    Counter() {
#ifdef TP_THROW_IN_CONSTRUCTOR
        // Throwing before note() means a failed construction leaves no "construct ITestCounter"
        // event in the journal.
        throw std::runtime_error("counter refuses to exist");
#endif
        note("construct ITestCounter");
        if (carb::logging::ILogging* log = logging()) {
            log->log(TP_NAME, carb::logging::kLevelWarn, __FILE__, "Counter", __LINE__, "%s",
                     "counter constructed");
        }
    }
    ~Counter() {
        note("destruct ITestCounter");
    }
    int increment() override {
        return ++_count;
    }
    const char* pluginName() override {
        return TP_NAME;
    }
    const void* constructedAt() override {
        return _self;
    }

  private:
    // The default member initializer records this during construction, so constructedAt keeps
    // reporting that address even if the object's bytes later sit elsewhere.
    const void* _self = this;
    int _count = 0;
};

// alignas raises alignof(Aligned) to 256, which the Interface2 entry passes on; on a 64-bit build
// the vtable pointer, _self and 768 payload bytes make 784, so sizeof rounds up to 1024.
class alignas(carbtest::kTestAlignment) Aligned : public carbtest::ITestAligned {
  public:
    Aligned() { note("construct ITestAligned"); }
    ~Aligned() { note("destruct ITestAligned"); }
    const void* constructedAt() override { return _self; }

  private:
    const void* _self = this;
    char _payload[3 * carbtest::kTestAlignment] = {};
};

// Its destructor runs when the framework closes the library.
struct UnloadWitness {
    // In TP_REGISTER1 builds the witness is defined before g_olderInstance, so by reverse
    // destruction order that object's "destruct ITestCounter" event comes before "library
    // unloaded".
    ~UnloadWitness() { note("library unloaded"); }
} g_unloadWitness;

const carb::PluginImplDesc kImplDesc = {TP_NAME, "Host test plugin.", "tests",
                                        carb::PluginHotReload::eDisabled, "test"};

// construct and destroy only build and tear down an object in memory handed to them, which must be
// sized and aligned as the table entry states; neither allocates nor frees.
template <typename T>
void construct(void* memory) {
    new (memory) T();
}
template <typename T>
void destroy(void* memory) {
    static_cast<T*>(memory)->~T();
}

#ifdef TP_REGISTER2
carb::PluginRegistryEntry2::Interface2 g_interfaces2[] = {
    {sizeof(carb::PluginRegistryEntry2::Interface2), carbtest::ITestCounter::getInterfaceDesc(),
     sizeof(Counter), alignof(Counter), &construct<Counter>, &destroy<Counter>, nullptr},
    {sizeof(carb::PluginRegistryEntry2::Interface2), carbtest::ITestAligned::getInterfaceDesc(),
     sizeof(Aligned), alignof(Aligned), &construct<Aligned>, &destroy<Aligned>, nullptr},
};

#endif

#ifdef TP_REGISTER1
std::unique_ptr<Counter> g_olderInstance;  // the older registration's object, the plugin's own
carb::PluginRegistryEntry::Interface g_interfaces1[1] = {};
#endif

}  // namespace

#ifndef TP_NO_VERSION
CARB_EXPORT carb::Version carbGetFrameworkVersion() {
    note("carbGetFrameworkVersion");
    return carb::Version{TP_VERSION_MAJOR, 7};
}
#endif

#ifdef TP_REGISTER2
CARB_EXPORT void carbOnPluginRegisterEx2(carb::PluginFrameworkDesc* desc,
                                         carb::PluginRegistryEntry2* entry) {
    note("carbOnPluginRegisterEx2");
    g_framework = desc->framework;
    g_carbClientName = TP_NAME;
    entry->sizeofThisStruct = sizeof(carb::PluginRegistryEntry2);
    entry->implDesc = kImplDesc;
    entry->interfaces = g_interfaces2;
#ifdef TP_NO_INTERFACES
    // With TP_NO_INTERFACES the table stays filled, but a count of zero offers none of it.
    entry->interfaceCount = 0;
#else
    entry->interfaceCount = 2;
#endif
}
#endif

#ifdef TP_REGISTER1
CARB_EXPORT void carbOnPluginRegisterEx(carb::PluginFrameworkDesc* desc,
                                        carb::PluginRegistryEntry* entry) {
    note("carbOnPluginRegisterEx");
    g_framework = desc->framework;
    g_carbClientName = TP_NAME;
    // A repeated registration call reuses the one Counter, so the journal shows a single
    // construction and the table never points at a destroyed object.
    if (!g_olderInstance) {
        g_olderInstance = std::make_unique<Counter>();
    }
    g_interfaces1[0] = {carbtest::ITestCounter::getInterfaceDesc(), g_olderInstance.get(),
                        sizeof(Counter)};
    entry->implDesc = kImplDesc;
    entry->interfaces = g_interfaces1;
    entry->interfaceCount = 1;
}
#endif

CARB_EXPORT void carbOnPluginPreStartup() {
    // The host serves logging only; a plugin must start without the other services.
    const char* optional[] = {"carb::profiler::IProfiler", "carb::settings::ISettings"};
    // Calling logging() here caches the interface when it is available; carbOnPluginPostShutdown
    // releases it.
    std::string found = std::string("carbOnPluginPreStartup logging=") + (logging() ? "yes" : "no");
    // The argument names the plugin to ask: this plugin offers no logging.
    const bool fromItself =
        g_framework && g_framework->tryAcquireInterface<carb::logging::ILogging>(TP_NAME);
    found += std::string(" logging from " TP_NAME "=") + (fromItself ? "yes" : "no");
    for (const char* name : optional) {
        // Each optional service is asked for at version 1.0; without a framework the answer is
        // null and is recorded as "no".
        void* service = g_framework ? g_framework->tryAcquireInterfaceWithClient(
                                          g_carbClientName, {name, {1, 0}}, nullptr)
                                    : nullptr;
        found += std::string(" ") + name + "=" + (service ? "yes" : "no");
    }
    // One journal line carries all four answers, in the form "carbOnPluginPreStartup logging=yes
    // logging from <TP_NAME>=no carb::profiler::IProfiler=no carb::settings::ISettings=no".
    note(found);
}

#ifdef TP_STARTUP
CARB_EXPORT void carbOnPluginStartup() {
    note("carbOnPluginStartup");
#ifdef TP_THROW_IN_STARTUP
    // The journal records the call before the exception leaves, so a test sees that start-up was
    // attempted.
    throw std::runtime_error("start-up refused");
#endif
}

CARB_EXPORT void carbOnPluginShutdown() {
    note("carbOnPluginShutdown");
}
#endif

CARB_EXPORT void carbOnPluginPostShutdown() {
    note("carbOnPluginPostShutdown");
    // Clearing the pointer after release keeps a later logging() from handing out a released
    // interface and lets it acquire anew.
    if (g_logging != nullptr && g_framework != nullptr) {
        g_framework->releaseInterface(g_logging);
        g_logging = nullptr;
    }
}
