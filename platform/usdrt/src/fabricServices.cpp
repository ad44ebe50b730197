/*
 * Finds the token and path interfaces through the process's plugin framework and caches them, so a
 * getter costs only atomic loads once its service is found. Each getter compares the current
 * framework with the cached one and returns the cached service when both match and it is non-null.
 * Otherwise refresh runs under a mutex: it clears the cache when the framework changed and tries
 * again to acquire each service still missing. A missing service is printed to stderr at most once
 * per framework, and only when a caller asks for reporting.
 */
#include <omni/fabric/FabricServices.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <carb/Framework.h>

// The process's framework, from the framework library (not in the platform's API): this layer is
// no plugin or bindings module with a framework pointer of its own.
extern "C" carb::Framework* carbStandInProcessFramework();

namespace omni {
namespace fabric {

namespace {

constexpr const char* kClientName = "usdrt.scenegraph";

// The services of one framework; taken again when the process's framework is another one.
class ServiceCache {
  public:
    // The fast path takes no lock. With no framework, every call goes through refresh, and the
    // result is null.
    const IToken* token(bool reportMissing) {
        carb::Framework* framework = carbStandInProcessFramework();
        if (framework != nullptr && framework == _framework.load(std::memory_order_acquire)) {
            if (const IToken* service = _token.load(std::memory_order_acquire)) {
                return service;
            }
        }
        refresh(framework, reportMissing);
        return _token.load(std::memory_order_acquire);
    }

    const IPath* path(bool reportMissing) {
        carb::Framework* framework = carbStandInProcessFramework();
        if (framework != nullptr && framework == _framework.load(std::memory_order_acquire)) {
            if (const IPath* service = _path.load(std::memory_order_acquire)) {
                return service;
            }
        }
        refresh(framework, reportMissing);
        return _path.load(std::memory_order_acquire);
    }

  private:
    // Racing callers serialize here. Because of the null checks, the second caller finds the first
    // one's stores and acquires nothing again.
    void refresh(carb::Framework* framework, bool reportMissing) {
        std::lock_guard<std::mutex> lock(_mutex);
        // Pointers from another framework mean nothing now. They are cleared, and the one-time
        // report may print again.
        if (framework != _framework.load()) {
            _framework.store(framework, std::memory_order_release);
            _token.store(nullptr);
            _path.store(nullptr);
            _reported = false;
        }
        if (framework == nullptr) {
            if (reportMissing) {
                report("no plugin framework is running");
            }
            return;
        }
        // Asked again while missing: the application may load the plugin later.
        if (_token.load() == nullptr) {
            _token.store(static_cast<const IToken*>(framework->tryAcquireInterfaceWithClient(
                             kClientName, IToken::getInterfaceDesc(), nullptr)),
                         std::memory_order_release);
        }
        if (_path.load() == nullptr) {
            _path.store(static_cast<const IPath*>(framework->tryAcquireInterfaceWithClient(
                            kClientName, IPath::getInterfaceDesc(), nullptr)),
                        std::memory_order_release);
        }
        if (reportMissing && (_token.load() == nullptr || _path.load() == nullptr)) {
            report(
                "the framework offers no omni::fabric::IToken / omni::fabric::IPath (is "
                "omni.fabric.plugin loaded?)");
        }
    }

    // Runs with _mutex held, which is what guards _reported.
    void report(const char* why) {
        if (!_reported) {
            _reported = true;
            std::fprintf(stderr,
                         "[usdrt] Fabric token and path services unavailable: %s; tokens "
                         "and paths are empty\n",
                         why);
        }
    }

    std::mutex _mutex;
    std::atomic<carb::Framework*> _framework{nullptr};
    std::atomic<const IToken*> _token{nullptr};
    std::atomic<const IPath*> _path{nullptr};
    bool _reported = false;  // guarded by _mutex
};

// Never deleted, so no exit-time destructor ever runs for it.
ServiceCache& cache() {
    static ServiceCache* instance = new ServiceCache();  // outlives every static token
    return *instance;
}

}  // namespace

// report only decides whether a missing service is printed. A null result means the service is
// unavailable now, and a later call may still find it.
const IToken* getTokenService(bool report) {
    return cache().token(report);
}

const IPath* getPathService(bool report) {
    return cache().path(report);
}

}  // namespace fabric
}  // namespace omni
