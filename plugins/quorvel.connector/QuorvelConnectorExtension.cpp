// The connector plugin: its identity for the framework, the entry points the framework calls,
// and the interface implementation that forwards to the session core.
#include <quorvel/connector/CarbInclude.h>
#include <quorvel/connector/Configuration.h>
#include <quorvel/connector/ExampleBoundImplementation.h>
#include <quorvel/connector/LiveSessionCore.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quorvel {
namespace connector {
namespace {

constexpr const char* kPluginName = "quorvel.connector.plugin";

// The logging service, taken on first need: the framework constructs the interface object before
// it starts the plugin, so the first warning can come before start-up. From whichever provider
// the framework has (no plugin name: this plugin does not offer it). Given back at shutdown.
// Only the framework's loading thread touches it: construction, start-up and shutdown all run
// there, one after the other.
carb::logging::ILogging* g_logging = nullptr;

carb::logging::ILogging* logging() {
    if (g_logging == nullptr) {
        if (carb::Framework* framework = carb::getFramework()) {
            g_logging = framework->tryAcquireInterface<carb::logging::ILogging>();
        }
    }
    return g_logging;
}

void logWarning(const char* function, int line, const char* text) {
    if (carb::logging::ILogging* log = logging()) {
        log->log(kPluginName, carb::logging::kLevelWarn, __FILE__, function, line, "%s", text);
    }
}

}  // namespace

// The framework constructs the object in its own memory and hands it here; nothing to fill: the
// object is the interface.
void fillInterface(ExampleBoundImplementation& iface) {
    static_cast<void>(iface);
}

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

const carb::PluginImplDesc kPluginImplDesc = {quorvel::connector::kPluginName,
                                              "Quorvel connector extension.", "Quorvel",
                                              carb::PluginHotReload::eEnabled, "release"};

CARB_PLUGIN_IMPL(kPluginImplDesc, quorvel::connector::ExampleBoundImplementation)

CARB_EXPORT void carbOnPluginShutdown() {
    carb::logging::ILogging*& logging = quorvel::connector::g_logging;
    if (logging != nullptr) {
        if (carb::Framework* framework = carb::getFramework()) {
            framework->releaseInterface(logging);
        }
        logging = nullptr;
    }
}
