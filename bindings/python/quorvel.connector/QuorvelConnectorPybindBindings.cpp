// The Python module _quorvel_connector_lib: the connector interface as a Python class, and the
// two functions that acquire and release it through the plugin framework. It never links the
// plugin: the framework finds and loads it.
#include <quorvel/connector/CarbInclude.h>
#include <quorvel/connector/IQuorvelConnectorInterface.h>
#include "PythonDocs.h"

#include <pybind11/pybind11.h>

#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Whether a framework ran before this module joined: the application's (kept running at exit)
// or none (this module's, shut down at exit). Read before the bindings macro below acquires one.
const bool g_frameworkRanBefore = carb::isFrameworkValid();

// This module's client name for the framework (every acquisition and release below is made for
// it); joins the framework when the library is loaded.
CARB_BINDINGS("quorvel.connector.python")

namespace {

namespace py = pybind11;
using quorvel::connector::IQuorvelConnectorInterface;

// This module's membership in the framework: joined when the library is loaded, before Python
// initialises the module, and left at interpreter exit. It also counts the interface
// acquisitions made on the client's behalf, so that a wrapper is only followed while its object is
// held: once the module has left (and may have unloaded the plugin) or the last acquisition was
// released, the object may be gone, and every use raises instead of touching it.
// Python calls only, with the interpreter lock held; failures raise std::runtime_error.
class BindingsClient {
  public:
    BindingsClient() {
        // In the application the framework already runs; a process without one (a plain
        // interpreter, the tests) gets one that this module then also shuts down.
        _ownsFramework = !g_frameworkRanBefore;
        _framework = carb::getFramework();
        if (_framework == nullptr) {
            return;
        }
        if (omniGetTypeFactoryWithoutAcquire() == nullptr) {
            omniCoreStart(nullptr);
            _startedCore = omniGetTypeFactoryWithoutAcquire() != nullptr;
        }
    }

    // At library unload the plugins may already be finalised: only let go of what this client
    // holds, never unload them from here.
    ~BindingsClient() { leave(false); }

    BindingsClient(const BindingsClient&) = delete;
    BindingsClient& operator=(const BindingsClient&) = delete;

    bool joined() const { return _framework != nullptr; }

    // The framework, or an error naming why there is none to use.
    carb::Framework& framework() const {
        if (_framework == nullptr || carb::getFramework() != _framework) {
            throw std::runtime_error(_left ? kLeftText
                                           : "quorvel.connector.python is not joined to "
                                             "the plugin framework");
        }
        return *_framework;
    }

    void noteAcquired(IQuorvelConnectorInterface* iface) { ++_acquisitions[iface]; }

    // Tells the framework that the client is done with one acquisition of `iface`. Nothing once
    // the module has left: the framework has already forgotten the client's acquisitions.
    void release(IQuorvelConnectorInterface* iface) {
        if (_left || _framework == nullptr || carb::getFramework() != _framework) {
            return;
        }
        // A release the client does not hold is the framework's to report.
        _framework->releaseInterface(iface);
        const auto found = _acquisitions.find(iface);
        if (found != _acquisitions.end() && --found->second == 0) {
            _acquisitions.erase(found);
        }
    }

    // Runs `call` on `iface`, which the client must still hold, without the interpreter lock: a
    // call may wait on the network for seconds, and every other Python thread goes on meanwhile.
    // The interface object takes one call at a time itself.
    template <typename Call>
    auto callWithoutLock(IQuorvelConnectorInterface* iface, Call call) {
        IQuorvelConnectorInterface& target = held(iface);
        const CallInProgress inProgress(*this);
        py::gil_scoped_release unlocked;
        return call(target);
    }

    // `iface` when the client still holds it; otherwise raises without touching it.
    IQuorvelConnectorInterface& held(IQuorvelConnectorInterface* iface) const {
        if (_left) {
            throw std::runtime_error(kLeftText);
        }
        if (iface == nullptr || _acquisitions.count(iface) == 0) {
            throw std::runtime_error(
                "IQuorvelConnectorInterface was released: acquire_bound_interface() again before "
                "using it");
        }
        return *iface;
    }

    // Releases the interfaces and services, stops the core runtime if this client started it
    // and, when this module made the framework, shuts it down: that unloads the plugin, whose
    // interface object then stops its session while everything it uses still exists. Runs once.
    void leave(bool shutDownOwnedFramework) {
        if (_framework == nullptr) {
            return;
        }
        _left = true;
        // A call that another thread is making goes on without the interpreter lock: the plugin
        // must stay until it is done. Each call is bounded by the session's own time limits.
        if (shutDownOwnedFramework) {
            while (_callsInProgress > 0) {
                py::gil_scoped_release unlocked;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (carb::getFramework() == _framework) {
            for (const auto& [iface, count] : _acquisitions) {
                for (size_t i = 0; i < count; ++i) {
                    _framework->releaseInterface(iface);
                }
            }
        }
        _acquisitions.clear();
        if (_startedCore) {
            omniCoreStopForBindings();
            _startedCore = false;
        }
        if (_ownsFramework && shutDownOwnedFramework) {
            carb::releaseFramework();
        }
        _framework = nullptr;
    }

  private:
    // Counts a call from before it lets go of the interpreter lock until it has it back: the
    // count is only touched with the lock held.
    class CallInProgress {
      public:
        explicit CallInProgress(BindingsClient& client) : _client(client) {
            ++_client._callsInProgress;
        }
        ~CallInProgress() { --_client._callsInProgress; }
        CallInProgress(const CallInProgress&) = delete;
        CallInProgress& operator=(const CallInProgress&) = delete;

      private:
        BindingsClient& _client;
    };

    static constexpr const char* kLeftText =
        "quorvel.connector.python has left the plugin framework (interpreter exit): the "
        "connector interface is gone";

    carb::Framework* _framework = nullptr;
    bool _ownsFramework = false;
    bool _startedCore = false;
    bool _left = false;
    std::map<IQuorvelConnectorInterface*, size_t> _acquisitions;
    size_t _callsInProgress = 0;
};

BindingsClient g_bindingsClient;

// The folder this module was loaded from.
std::string moduleFolder() {
    static const int anchor = 0;
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) {
        return ".";
    }
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

IQuorvelConnectorInterface* acquireBoundInterface(const char* pluginName, const char* libraryPath) {
    const carb::InterfaceDesc desc = IQuorvelConnectorInterface::getInterfaceDesc();
    carb::Framework& framework = g_bindingsClient.framework();
    IQuorvelConnectorInterface* iface = nullptr;
    if (libraryPath != nullptr) {
        iface = framework.tryAcquireInterfaceFromLibrary<IQuorvelConnectorInterface>(libraryPath);
        if (iface == nullptr) {
            throw std::runtime_error(std::string("Failed to acquire interface: ") + desc.name +
                                     " from: " + libraryPath + ")");
        }
    } else {
        iface = framework.tryAcquireInterface<IQuorvelConnectorInterface>(pluginName);
        if (iface == nullptr) {
            // Not loaded yet: look beside this module, where the plugin is installed (the
            // default search path is the interpreter's folder), then ask once more.
            const std::string folder = moduleFolder();
            const char* searchPaths[] = {folder.c_str()};
            carb::PluginLoadingDesc desc = carb::PluginLoadingDesc::getDefault();
            desc.searchPaths = searchPaths;
            desc.searchPathCount = 1;
            framework.loadPlugins(desc);
            iface = framework.tryAcquireInterface<IQuorvelConnectorInterface>(pluginName);
        }
        if (iface == nullptr) {
            throw std::runtime_error(std::string("Failed to acquire interface: ") + desc.name +
                                     " (pluginName: " + (pluginName ? pluginName : "nullptr") +
                                     ")");
        }
    }
    g_bindingsClient.noteAcquired(iface);
    return iface;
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
    m.attr("__version__") = QV_VERSION;

    // Python never owns the object: the plugin does, for as long as it stays loaded.
    py::class_<IQuorvelConnectorInterface,
               std::unique_ptr<IQuorvelConnectorInterface, py::nodelete>>
        cls(m, "IQuorvelConnectorInterface");

    m.def("acquire_bound_interface", &acquireBoundInterface, quorvel::connector::docs::kAcquire,
          py::arg("plugin_name") = nullptr, py::arg("library_path") = nullptr,
          py::return_value_policy::reference);
    m.def(
        "release_bound_interface",
        [](IQuorvelConnectorInterface* iface) { g_bindingsClient.release(iface); },
        quorvel::connector::docs::kRelease, py::arg("interface"));

    // Each method goes through the client's check first: a wrapper may outlive its object.
    cls.def(
        "draw_frame",
        [](IQuorvelConnectorInterface* self) {
            return g_bindingsClient.callWithoutLock(
                self, [](IQuorvelConnectorInterface& iface) { return iface.drawFrame(); });
        },
        quorvel::connector::docs::kDrawFrame);
    cls.def(
        "prepare",
        [](IQuorvelConnectorInterface* self, std::string host, int port, std::string password) {
            return g_bindingsClient.callWithoutLock(self, [&](IQuorvelConnectorInterface& iface) {
                return iface.prepare(std::move(host), port, std::move(password));
            });
        },
        quorvel::connector::docs::kPrepare, py::arg("host"), py::arg("port"), py::arg("password"),
        py::return_value_policy::reference);
    cls.def(
        "start",
        [](IQuorvelConnectorInterface* self, uint64_t stageId) {
            g_bindingsClient.callWithoutLock(
                self, [stageId](IQuorvelConnectorInterface& iface) { iface.start(stageId); });
        },
        quorvel::connector::docs::kStart, py::arg("stage_id"));
    cls.def(
        "stop",
        [](IQuorvelConnectorInterface* self) {
            g_bindingsClient.callWithoutLock(
                self, [](IQuorvelConnectorInterface& iface) { iface.stop(); });
        },
        quorvel::connector::docs::kStop);
}
