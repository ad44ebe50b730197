// The connector plugin: its identity for the framework, the entry points the framework calls,
// and the interface implementation that forwards to the session core.
#include <quorvel/connector/CarbInclude.h>
#include <quorvel/connector/Configuration.h>
#include <quorvel/connector/ExampleBoundImplementation.h>
#include <quorvel/connector/LiveSessionCore.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

// The plugin's client name for the framework: set when the framework registers the plugin.
CARB_GLOBALS(nullptr)

namespace quorvel {
namespace connector {
namespace {

constexpr const char* kPluginName = "quorvel.connector.plugin";

const carb::PluginImplDesc kPluginImplDesc = {kPluginName, "Quorvel connector extension.",
                                              "Quorvel", carb::PluginHotReload::eEnabled,
                                              "release"};

constexpr carb::Version kBuiltForFrameworkVersion{0, 7};

// Services a plugin of this framework takes at start-up. The connector opens no profiler zones,
// reads no settings and raises no framework assertions, so each of them may be absent.
const carb::InterfaceDesc kOptionalServices[] = {
    {"carb::profiler::IProfiler", {1, 5}},
    {"carb::settings::ISettings", {1, 1}},
    {"carb::dictionary::IDictionary", {1, 2}},
    {"carb::assert::IAssert", {1, 1}},
    {"carb::l10n::IL10n", {1, 0}},
};

// What the framework handed over at registration and what start-up acquired, kept until unload.
// Only the framework's loading thread touches it: registration, the interface constructor,
// start-up and shutdown all run there, one after the other.
struct FrameworkClient {
    carb::Framework* framework = nullptr;
    omni::core::ITypeFactory* omniTypeFactory = nullptr;
    omni::log::ILog* omniLog = nullptr;
    omni::structuredlog::IStructuredLog* omniStructuredLog = nullptr;
    carb::logging::ILogging* logging = nullptr;
    void* services[std::size(kOptionalServices)] = {};
};

FrameworkClient g_client;

// The older registration's object: made on its first call, destroyed when the library unloads.
std::unique_ptr<ExampleBoundImplementation> g_olderRegistrationInstance;

void keepFramework(const carb::PluginFrameworkDesc* frameworkDesc) {
    if (frameworkDesc != nullptr) {
        g_client.framework = frameworkDesc->framework;
        g_client.omniTypeFactory = frameworkDesc->omniTypeFactory;
        g_client.omniLog = frameworkDesc->omniLog;
        g_client.omniStructuredLog = frameworkDesc->omniStructuredLog;
    }
    g_carbClientName = kPluginName;
}

// The framework constructs the interface object before it starts the plugin, so the first
// warning can come before start-up: the logging service is taken on first need, from whichever
// provider the framework has (no plugin name: this plugin does not offer it).
carb::logging::ILogging* logging() {
    if (g_client.logging == nullptr && g_client.framework != nullptr) {
        g_client.logging = g_client.framework->tryAcquireInterface<carb::logging::ILogging>();
    }
    return g_client.logging;
}

void logWarning(const char* function, int line, const char* text) {
    if (carb::logging::ILogging* log = logging()) {
        log->log(kPluginName, carb::logging::kLevelWarn, __FILE__, function, line, "%s", text);
    }
}

void constructInPlace(void* memory) {
    new (memory) ExampleBoundImplementation();
}

void destroyInPlace(void* memory) {
    static_cast<ExampleBoundImplementation*>(memory)->~ExampleBoundImplementation();
}

carb::PluginRegistryEntry2::Interface2 g_interface2 = {
    sizeof(carb::PluginRegistryEntry2::Interface2),
    IQuorvelConnectorInterface::getInterfaceDesc(),
    sizeof(ExampleBoundImplementation),
    alignof(ExampleBoundImplementation),
    &constructInPlace,
    &destroyInPlace,
    nullptr,
};

carb::PluginRegistryEntry::Interface g_interface1 = {};

}  // namespace

ExampleBoundImplementation::ExampleBoundImplementation() {
    logWarning("ExampleBoundImplementation", __LINE__, "CTX");
}

ExampleBoundImplementation::~ExampleBoundImplementation() = default;

std::string ExampleBoundImplementation::prepare(std::string host, int port, std::string password) {
    std::lock_guard<std::mutex> lock(_callMutex);
    if (_session) {
        _session->stop();
    }
    // The new core is whole before the old one is destroyed by the assignment.
    _session = std::make_unique<QuorvelOmniverseConnector::LiveSessionCore>();
    QuorvelOmniverseConnector::Configuration configuration;
    configuration.host = std::move(host);
    configuration.port = std::to_string(port);
    configuration.password = std::move(password);
    return _session->prepare(configuration);
}

void ExampleBoundImplementation::start(uint64_t stageId) {
    std::lock_guard<std::mutex> lock(_callMutex);
    if (!_session) {
        return;
    }
    _session->stop();
    // 1 (stage not attached) is not passed on: the session has logged it, and drawFrame reports
    // false while no session runs.
    static_cast<void>(_session->start(stageId));
}

void ExampleBoundImplementation::stop() {
    std::lock_guard<std::mutex> lock(_callMutex);
    if (_session) {
        _session->stop();
    }
}

bool ExampleBoundImplementation::drawFrame() {
    std::lock_guard<std::mutex> lock(_callMutex);
    if (!_session) {
        return false;
    }
    _session->updateFullFrame();
    return _session->isConnected();
}

}  // namespace connector
}  // namespace quorvel

using quorvel::connector::g_client;
using quorvel::connector::kOptionalServices;

CARB_EXPORT carb::Version carbGetFrameworkVersion() {
    return quorvel::connector::kBuiltForFrameworkVersion;
}

CARB_EXPORT void carbOnPluginRegisterEx2(carb::PluginFrameworkDesc* frameworkDesc,
                                         carb::PluginRegistryEntry2* entry) {
    quorvel::connector::keepFramework(frameworkDesc);
    if (entry == nullptr) {
        return;
    }
    entry->sizeofThisStruct = sizeof(carb::PluginRegistryEntry2);
    entry->implDesc = quorvel::connector::kPluginImplDesc;
    entry->interfaces = &quorvel::connector::g_interface2;
    entry->interfaceCount = 1;
}

CARB_EXPORT void carbOnPluginRegisterEx(carb::PluginFrameworkDesc* frameworkDesc,
                                        carb::PluginRegistryEntry* entry) {
    using quorvel::connector::ExampleBoundImplementation;
    quorvel::connector::keepFramework(frameworkDesc);
    if (entry == nullptr) {
        return;
    }
    auto& instance = quorvel::connector::g_olderRegistrationInstance;
    if (!instance) {
        instance = std::make_unique<ExampleBoundImplementation>();
    }
    quorvel::connector::g_interface1 = {
        quorvel::connector::IQuorvelConnectorInterface::getInterfaceDesc(),
        static_cast<quorvel::connector::IQuorvelConnectorInterface*>(instance.get()),
        sizeof(ExampleBoundImplementation)};
    entry->implDesc = quorvel::connector::kPluginImplDesc;
    entry->interfaces = &quorvel::connector::g_interface1;
    entry->interfaceCount = 1;
}

CARB_EXPORT void carbOnPluginPreStartup() {
    if (g_client.framework == nullptr) {
        return;
    }
    quorvel::connector::logging();
    for (size_t i = 0; i < std::size(kOptionalServices); ++i) {
        g_client.services[i] = g_client.framework->tryAcquireInterfaceWithClient(
            g_carbClientName, kOptionalServices[i], nullptr);
    }
}

CARB_EXPORT void carbOnPluginPostShutdown() {
    if (g_client.framework == nullptr) {
        return;
    }
    for (size_t i = std::size(kOptionalServices); i-- > 0;) {
        if (g_client.services[i] != nullptr) {
            g_client.framework->releaseInterfaceWithClient(g_carbClientName, g_client.services[i]);
            g_client.services[i] = nullptr;
        }
    }
    if (g_client.logging != nullptr) {
        g_client.framework->releaseInterface(g_client.logging);
        g_client.logging = nullptr;
    }
}
