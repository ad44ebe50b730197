// The Python module _quorvel_connector_lib: the connector interface as a Python class, and the
// two functions that acquire and release it through the plugin framework. It never links the
// plugin: the framework finds and loads it.
#include <quorvel/connector/CarbInclude.h>
#include <quorvel/connector/IQuorvelConnectorInterface.h>

#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using quorvel::connector::IQuorvelConnectorInterface;

constexpr const char* kClientName = "quorvel.connector.python";

// The services a bindings client takes when it joins the framework. This module uses none of
// them itself, so each may be absent.
const carb::InterfaceDesc kClientServices[] = {
    carb::logging::ILogging::getInterfaceDesc(),
    {"carb::profiler::IProfiler", {1, 5}},
    {"carb::settings::ISettings", {1, 1}},
    {"carb::assert::IAssert", {1, 1}},
    {"carb::l10n::IL10n", {1, 0}},
};

// This module's membership in the framework: joined when the library is loaded, before Python
// initialises the module, and left at interpreter exit.
class BindingsClient {
  public:
    BindingsClient() {
        // In the application the framework already runs; a process without one (a plain
        // interpreter, the tests) gets one that this module then also shuts down.
        _ownsFramework = !isFrameworkValid();
        _framework = acquireFramework(kClientName, carb::kFrameworkVersion);
        if (_framework == nullptr) {
            return;
        }
        for (const carb::InterfaceDesc& desc : kClientServices) {
            _services.push_back(
                _framework->tryAcquireInterfaceWithClient(kClientName, desc, nullptr));
        }
        if (omniGetBuiltInWithoutAcquire(OmniBuiltIn::eITypeFactory) == nullptr) {
            _startedCore = omniCoreStart(nullptr) == omni::core::kResultSuccess;
        }
    }

    // At library unload the plugins may already be finalised: only let go of what this client
    // holds, never unload them from here.
    ~BindingsClient() { leave(false); }

    BindingsClient(const BindingsClient&) = delete;
    BindingsClient& operator=(const BindingsClient&) = delete;

    bool joined() const { return _framework != nullptr; }

    // Releases the services, stops the core runtime if this client started it and, when this
    // module made the framework, shuts it down: that unloads the plugin, whose interface object
    // then stops its session while everything it uses still exists. Runs once.
    void leave(bool shutDownOwnedFramework) {
        if (_framework == nullptr) {
            return;
        }
        if (carb::getFramework() == _framework) {
            for (auto it = _services.rbegin(); it != _services.rend(); ++it) {
                _framework->releaseInterfaceWithClient(kClientName, *it);
            }
        }
        _services.clear();
        if (_startedCore) {
            omniCoreStopForBindings();
            _startedCore = false;
        }
        if (_ownsFramework && shutDownOwnedFramework) {
            releaseFramework();
        }
        _framework = nullptr;
    }

  private:
    carb::Framework* _framework = nullptr;
    bool _ownsFramework = false;
    bool _startedCore = false;
    std::vector<void*> _services;
};

BindingsClient g_bindingsClient;

IQuorvelConnectorInterface* acquireBoundInterface(const char* pluginName, const char* libraryPath) {
    const carb::InterfaceDesc desc = IQuorvelConnectorInterface::getInterfaceDesc();
    carb::Framework* framework = carb::getFramework();
    void* iface = nullptr;
    if (libraryPath != nullptr) {
        if (framework != nullptr) {
            iface =
                framework->acquireInterfaceFromLibraryWithClient(kClientName, desc, libraryPath);
        }
        if (iface == nullptr) {
            throw std::runtime_error(std::string("Failed to acquire interface: ") + desc.name +
                                     " from: " + libraryPath + ")");
        }
        return static_cast<IQuorvelConnectorInterface*>(iface);
    }
    if (framework != nullptr) {
        iface = framework->tryAcquireInterfaceWithClient(kClientName, desc, pluginName);
        if (iface == nullptr) {
            // Not loaded yet: look on the default search path, then ask once more.
            framework->loadPlugins(carb::PluginLoadingDesc::getDefault());
            iface = framework->tryAcquireInterfaceWithClient(kClientName, desc, pluginName);
        }
    }
    if (iface == nullptr) {
        throw std::runtime_error(std::string("Failed to acquire interface: ") + desc.name +
                                 " (pluginName: " + (pluginName ? pluginName : "nullptr") + ")");
    }
    return static_cast<IQuorvelConnectorInterface*>(iface);
}

void releaseBoundInterface(IQuorvelConnectorInterface* iface) {
    if (carb::Framework* framework = carb::getFramework()) {
        framework->releaseInterfaceWithClient(kClientName, iface);
    }
}

}  // namespace

PYBIND11_MODULE(_quorvel_connector_lib, m) {
    if (!g_bindingsClient.joined()) {
        throw std::runtime_error("quorvel.connector.python could not join the plugin framework");
    }
    // Before the interpreter tears anything down, so that a session still running stops cleanly.
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { g_bindingsClient.leave(true); }));

    m.doc() = "pybind11 quorvel.connector bindings";

    // Python never owns the object: the plugin does, for as long as it stays loaded.
    py::class_<IQuorvelConnectorInterface,
               std::unique_ptr<IQuorvelConnectorInterface, py::nodelete>>
        cls(m, "IQuorvelConnectorInterface");

    m.def("acquire_bound_interface", &acquireBoundInterface, py::arg("plugin_name") = nullptr,
          py::arg("library_path") = nullptr, py::return_value_policy::reference);
    m.def("release_bound_interface", &releaseBoundInterface);

    cls.def("draw_frame", &IQuorvelConnectorInterface::drawFrame,
            "\n             Draw Frame\n            ");
    cls.def("prepare", &IQuorvelConnectorInterface::prepare,
            "\n             Prepare connector\n            ", py::arg("host"), py::arg("port"),
            py::arg("password"), py::return_value_policy::reference);
    cls.def("start", &IQuorvelConnectorInterface::start,
            "\n             Start session\n            ");
    cls.def("stop", &IQuorvelConnectorInterface::stop, "\n             Stop session\n            ");
}
