// The core runtime as far as this host has one: its three built-in objects exist while it runs.
#include <omni/core/BuiltIn.h>
#include <omni/core/Omni.h>

#include <mutex>

// The host's own built-ins carry no behaviour; clients only pass them along.
namespace omni {
namespace core {
class ITypeFactory {};
}  // namespace core
namespace log {
class ILog {};
}  // namespace log
namespace structuredlog {
class IStructuredLog {};
}  // namespace structuredlog
}  // namespace omni

namespace {

struct CoreState {
    std::mutex mutex;
    bool running = false;
    omni::core::ITypeFactory ownTypeFactory;
    omni::log::ILog ownLog;
    omni::structuredlog::IStructuredLog ownStructuredLog;
    omni::core::ITypeFactory* typeFactory = nullptr;
    omni::log::ILog* log = nullptr;
    omni::structuredlog::IStructuredLog* structuredLog = nullptr;
};

CoreState& core() {
    static CoreState* state = new CoreState();  // outlives every exit handler that asks
    return *state;
}

}  // namespace

void omniCoreStart(const OmniCoreStartArgs* args) {
    CoreState& state = core();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.running || (args != nullptr && args->version != kOmniCoreStartArgsVersion)) {
        return;
    }
    state.typeFactory = (args && args->typeFactory) ? args->typeFactory : &state.ownTypeFactory;
    state.log = (args && args->log) ? args->log : &state.ownLog;
    state.structuredLog =
        (args && args->structuredLog) ? args->structuredLog : &state.ownStructuredLog;
    state.running = true;
}

void omniCoreStop() {
    omniCoreStopForBindings();
}

void omniCoreStopForBindings() {
    CoreState& state = core();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.running = false;
    state.typeFactory = nullptr;
    state.log = nullptr;
    state.structuredLog = nullptr;
}

void* omniGetBuiltInWithoutAcquire(OmniBuiltIn builtIn) {
    CoreState& state = core();
    std::lock_guard<std::mutex> lock(state.mutex);
    switch (builtIn) {
        case OmniBuiltIn::eITypeFactory:
            return state.typeFactory;
        case OmniBuiltIn::eILog:
            return state.log;
        case OmniBuiltIn::eIStructuredLog:
            return state.structuredLog;
    }
    return nullptr;
}
