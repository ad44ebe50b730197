// The framework host: entry-point order, start-up on first use, both registrations, construction in
// host memory, acquisition by plugin name for the caller's client and release, unloading, plugin
// search and the errors for broken libraries.
#include "TestInterfaces.h"
#include "TestJournal.h"

#include <carb/ClientUtils.h>
#include <carb/Framework.h>
#include <carb/logging/ILogging.h>
#include <carb/logging/Log.h>
#include <omni/core/BuiltIn.h>
#include <omni/core/Omni.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

using carbtest::ITestAligned;
using carbtest::ITestCounter;
using carbtest::journalTake;

// The tests drive the framework against small plugin libraries in CARBTEST_PLUGIN_DIR. Each
// library writes lines such as "carbtest.modern: carbOnPluginStartup" into the shared journal, and
// journalTake() returns and empties it. That lets a test compare the exact order of entry points,
// constructions, destructions and library unloads. Errors are observed through the framework's
// recent log messages, which takeErrors() filters to error level and then clears. The fixture
// acquires a fresh framework for each test. Its TearDown releases the framework, which unloads
// whatever is still loaded, before draining the journal.
CARB_GLOBALS("carb.test")

namespace {

constexpr const char* kClient = "carb.test";  // this executable's client name
const std::string kPluginDir = CARBTEST_PLUGIN_DIR;

// Builds the library path from a file stem: "carbtest.modern.plugin" becomes
// "<dir>/libcarbtest.modern.plugin.so". The plugin's registered name ("carbtest.modern") is a
// separate string.
std::string pluginPath(const std::string& name) {
    return kPluginDir + "/lib" + name + ".so";
}

// The errors the framework logged since the last call.
std::vector<std::string> takeErrors() {
    // All recent messages are cleared, not just the errors, so the next call sees only new output.
    std::vector<std::string> errors;
    for (const carb::logging::LogRecord& record : carb::logging::getRecentMessages()) {
        if (record.level >= carb::logging::kLevelError) {
            errors.push_back(record.message);
        }
    }
    carb::logging::clearRecentMessages();
    return errors;
}

// A substring match, because the framework's messages embed paths and names in longer text.
bool anyContains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

class FrameworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        framework = carb::acquireFramework("carb.test", carb::kFrameworkVersion);
        ASSERT_NE(framework, nullptr);
        // Loading output from earlier fixtures or tests is discarded, so each expectation lists
        // only this test's events.
        journalTake();
        carb::logging::clearRecentMessages();
    }
    void TearDown() override {
        carb::releaseFramework();
        journalTake();
    }

    carb::Framework* framework = nullptr;
};

TEST_F(FrameworkTest, CallsEntryPointsInOrderAndStartsOnFirstAcquisition) {
    // Loading registers and constructs; the plugin is not started yet.
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    // Loading runs version check and registration, then constructs one object per interface in
    // registration order. Neither start-up entry point runs yet.
    EXPECT_EQ(journalTake(), (std::vector<std::string>{
                                 "carbtest.modern: carbGetFrameworkVersion",
                                 "carbtest.modern: carbOnPluginRegisterEx2",
                                 "carbtest.modern: construct ITestCounter",
                                 "carbtest.modern: construct ITestAligned",
                             }));

    // The first acquisition of any of its interfaces starts it, once.
    ASSERT_NE(framework->acquireInterface<ITestAligned>(), nullptr);
    // The pre-start-up line records which services the plugin could acquire. Only logging is
    // offered, so profiler and settings report "no".
    EXPECT_EQ(journalTake(),
              (std::vector<std::string>{
                  "carbtest.modern: carbOnPluginPreStartup logging=yes logging from "
                  "carbtest.modern=no carb::profiler::IProfiler=no carb::settings::ISettings=no",
                  "carbtest.modern: carbOnPluginStartup",
              }));
    // The plugin is already started, so acquiring its second interface journals nothing.
    ASSERT_NE(framework->acquireInterface<ITestCounter>(), nullptr);
    EXPECT_TRUE(journalTake().empty());

    ASSERT_TRUE(framework->unloadPlugin("carbtest.modern"));
    // Shutdown runs before post-shutdown. Objects are destroyed in reverse construction order,
    // then the library is closed.
    EXPECT_EQ(journalTake(), (std::vector<std::string>{
                                 "carbtest.modern: carbOnPluginShutdown",
                                 "carbtest.modern: carbOnPluginPostShutdown",
                                 "carbtest.modern: destruct ITestAligned",
                                 "carbtest.modern: destruct ITestCounter",
                                 "carbtest.modern: library unloaded",
                             }));
    EXPECT_FALSE(framework->isPluginLoaded("carbtest.modern"));
    // The unloaded plugin no longer answers for its interfaces.
    EXPECT_EQ(framework->tryAcquireInterface<ITestCounter>(), nullptr);
}

TEST_F(FrameworkTest, APluginNeverAcquiredIsNeitherStartedNorShutDown) {
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    // Asking for what it does not offer, or asking another plugin, does not start it either.
    EXPECT_EQ(framework->tryAcquireInterface<carb::logging::ILogging>("carbtest.modern"), nullptr);
    EXPECT_EQ(framework->tryAcquireInterface<ITestCounter>("carbtest.nothing"), nullptr);
    journalTake();
    ASSERT_TRUE(framework->unloadPlugin("carbtest.modern"));
    // The plugin was never started, so unloading skips both shutdown entry points and only
    // destroys and closes.
    EXPECT_EQ(journalTake(), (std::vector<std::string>{
                                 "carbtest.modern: destruct ITestAligned",
                                 "carbtest.modern: destruct ITestCounter",
                                 "carbtest.modern: library unloaded",
                             }));
}

TEST_F(FrameworkTest, APluginWhoseStartUpFailsServesNothing) {
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.failstart.plugin").c_str()));
    journalTake();
    takeErrors();
    // The first acquisition runs pre-start-up and then start-up. Start-up fails, so the call
    // returns null and logs the plugin's reason.
    EXPECT_EQ(framework->tryAcquireInterface<ITestCounter>(), nullptr);
    EXPECT_TRUE(anyContains(takeErrors(), "failed in carbOnPluginStartup: start-up refused"));
    const auto started = journalTake();
    // Exactly two events: pre-start-up and the failed start-up.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], "carbtest.failstart: carbOnPluginStartup");
    // It is not started again; the acquire form says it found nothing.
    EXPECT_EQ(framework->acquireInterface<ITestCounter>("carbtest.failstart"), nullptr);
    EXPECT_TRUE(anyContains(takeErrors(), "Failed to acquire interface carbtest::ITestCounter"));
    EXPECT_TRUE(journalTake().empty());
    // The library is already loaded, so it is not loaded again. The error names the failed plugin.
    EXPECT_EQ(framework->tryAcquireInterfaceFromLibrary<ITestCounter>(
                  pluginPath("carbtest.failstart.plugin").c_str()),
              nullptr);
    EXPECT_TRUE(anyContains(takeErrors(), "plugin 'carbtest.failstart'"));

    // Only the pre-start-up that ran is undone.
    ASSERT_TRUE(framework->unloadPlugin("carbtest.failstart"));
    // Post-shutdown runs because pre-start-up ran; shutdown does not, because start-up never
    // succeeded.
    const auto stopped = journalTake();
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.front(), "carbtest.failstart: carbOnPluginPostShutdown");
    EXPECT_EQ(
        std::count(stopped.begin(), stopped.end(), "carbtest.failstart: carbOnPluginShutdown"), 0);
}

TEST_F(FrameworkTest, FallsBackToTheOlderRegistration) {
    // This library has no Ex2 registration, so the older carbOnPluginRegisterEx is the one called.
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.older.plugin").c_str()));
    EXPECT_EQ(journalTake(), (std::vector<std::string>{
                                 "carbtest.older: carbGetFrameworkVersion",
                                 "carbtest.older: carbOnPluginRegisterEx",
                                 "carbtest.older: construct ITestCounter",
                             }));
    // The first acquisition starts the plugin even though it exports only the pre- and post- entry
    // points.
    ITestCounter* counter = framework->acquireInterface<ITestCounter>();
    ASSERT_NE(counter, nullptr);
    EXPECT_STREQ(counter->pluginName(), "carbtest.older");
    // It exports no start-up or shutdown: only the pre- and post- entry points run.
    EXPECT_EQ(journalTake(),
              (std::vector<std::string>{
                  "carbtest.older: carbOnPluginPreStartup logging=yes logging from "
                  "carbtest.older=no carb::profiler::IProfiler=no carb::settings::ISettings=no",
              }));

    // The plugin owns this object: it goes with the library, not by the framework's hand.
    ASSERT_TRUE(framework->unloadPlugin("carbtest.older"));
    EXPECT_EQ(journalTake(), (std::vector<std::string>{
                                 "carbtest.older: carbOnPluginPostShutdown",
                                 "carbtest.older: destruct ITestCounter",
                                 "carbtest.older: library unloaded",
                             }));
}

TEST_F(FrameworkTest, ConstructsOneObjectPerInterfaceInAlignedHostMemory) {
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    auto* counter = framework->acquireInterface<ITestCounter>();
    auto* aligned = framework->acquireInterface<ITestAligned>();
    ASSERT_NE(counter, nullptr);
    ASSERT_NE(aligned, nullptr);
    // constructedAt() equals the handed-out pointer, which shows the object was constructed in
    // place at the address the framework allocated.
    EXPECT_EQ(counter->constructedAt(), static_cast<const void*>(counter));
    EXPECT_EQ(aligned->constructedAt(), static_cast<const void*>(aligned));
    // The allocation honours the interface's declared alignment, kTestAlignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % carbtest::kTestAlignment, 0u);
    EXPECT_NE(static_cast<void*>(counter), static_cast<void*>(aligned));

    // Every acquisition hands out the same object, with its state.
    EXPECT_EQ(counter->increment(), 1);
    // Another client gets the identical object. Its increment returning 2 shows that state is
    // shared, not copied per client.
    auto* again = static_cast<ITestCounter*>(framework->acquireInterfaceWithClient(
        "another.client", ITestCounter::getInterfaceDesc(), nullptr));
    EXPECT_EQ(again, counter);
    EXPECT_EQ(again->increment(), 2);
}

// One acquisition scenario. A null pluginName means any plugin may answer; found is whether a
// pointer is expected.
struct AcquireCase {
    const char* label;
    carb::InterfaceDesc desc;
    const char* pluginName;
    bool found;
};

TEST_F(FrameworkTest, AcquiresByNameVersionAndPlugin) {
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.older.plugin").c_str()));
    // Matching needs an equal major and a requested minor no higher than the offered one. The
    // counter is offered as 1.2, so 1.0 is served, while 1.3 and 2.2 are not.
    const AcquireCase cases[] = {
        {"exact version, any plugin", {"carbtest::ITestCounter", {1, 2}}, nullptr, true},
        {"older minor is served", {"carbtest::ITestCounter", {1, 0}}, nullptr, true},
        {"newer minor is not", {"carbtest::ITestCounter", {1, 3}}, nullptr, false},
        {"other major is not", {"carbtest::ITestCounter", {2, 2}}, nullptr, false},
        {"unknown name", {"carbtest::ITestNothing", {1, 0}}, nullptr, false},
        {"named plugin", {"carbtest::ITestCounter", {1, 2}}, "carbtest.older", true},
        {"named plugin lacks it", {"carbtest::ITestAligned", {2, 0}}, "carbtest.older", false},
        {"unknown plugin", {"carbtest::ITestCounter", {1, 2}}, "carbtest.nothing", false},
        {"framework's own logging", carb::logging::ILogging::getInterfaceDesc(), nullptr, true},
    };
    for (const AcquireCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Both forms must return the same pointer. Only the acquire form logs "Failed to acquire
        // interface", and only when nothing matches.
        void* tried = framework->tryAcquireInterfaceWithClient(kClient, c.desc, c.pluginName);
        EXPECT_EQ(tried != nullptr, c.found);
        EXPECT_TRUE(takeErrors().empty()) << "the try form stays quiet";
        void* acquired = framework->acquireInterfaceWithClient(kClient, c.desc, c.pluginName);
        EXPECT_EQ(acquired, tried);
        EXPECT_EQ(anyContains(takeErrors(), "Failed to acquire interface"), !c.found);
    }
    // Without a plugin name the first loaded plugin that offers it answers.
    auto* any = framework->acquireInterface<ITestCounter>();
    ASSERT_NE(any, nullptr);
    EXPECT_STREQ(any->pluginName(), "carbtest.modern");
}

TEST_F(FrameworkTest, TheArgumentNamesThePluginAndTheClientIsTheCallersOwn) {
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    // A client name where a plugin name belongs finds nothing: no plugin has that name.
    EXPECT_EQ(framework->tryAcquireInterface<carb::logging::ILogging>(kClient), nullptr);
    EXPECT_EQ(framework->tryAcquireInterface<carb::logging::ILogging>("carbtest.modern"), nullptr);
    EXPECT_TRUE(takeErrors().empty());
    auto* logging = framework->tryAcquireInterface<carb::logging::ILogging>();
    ASSERT_NE(logging, nullptr);
    // "carb.framework" names the framework itself as the provider. This acquisition plus the one
    // above give this client a count of 2.
    EXPECT_EQ(framework->acquireInterface<carb::logging::ILogging>("carb.framework"), logging);
    EXPECT_EQ(framework->countAcquisitions(kClient, logging), 2u);

    // The plugin's own acquisitions are under its client name, set when it registered.
    EXPECT_EQ(framework->countAcquisitions("carbtest.modern", logging), 1u);
    // Naming the plugin still records the acquisition under the caller's client, not under the
    // plugin's name.
    auto* counter = framework->acquireInterface<ITestCounter>("carbtest.modern");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(framework->countAcquisitions(kClient, counter), 1u);
    EXPECT_EQ(framework->countAcquisitions("carbtest.modern", counter), 0u);
    framework->releaseInterface(counter);
    EXPECT_EQ(framework->countAcquisitions(kClient, counter), 0u);
    EXPECT_TRUE(takeErrors().empty());
}

TEST_F(FrameworkTest, AcquiresFromALibraryPathLoadingItWhenNeeded) {
    const std::string path = pluginPath("carbtest.modern.plugin");
    // The library is loaded, registered and started before the pointer is returned, and the
    // acquisition counts for this client.
    auto* first = framework->tryAcquireInterfaceFromLibrary<ITestCounter>(path.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(framework->isPluginLoaded("carbtest.modern"));
    EXPECT_EQ(framework->countAcquisitions(kClient, first), 1u);
    const auto loaded = journalTake();
    EXPECT_EQ(loaded.back(), "carbtest.modern: carbOnPluginStartup") << "started before use";
    // A second request by another spelling of the same file neither reloads nor re-registers.
    const std::string other = kPluginDir + "/./lib" + "carbtest.modern.plugin.so";
    EXPECT_EQ(framework->tryAcquireInterfaceFromLibrary<ITestCounter>(other.c_str()), first);
    EXPECT_TRUE(journalTake().empty());

    struct Case {
        const char* label;
        std::string path;
        const char* error;
    };
    // Each failure logs an error naming the cause and the path.
    const Case failures[] = {
        {"missing file", kPluginDir + "/libno.such.plugin.so", "no such file"},
        {"library without the interface", pluginPath("carbtest.older.plugin"),
         "offers no interface carbtest::ITestAligned 2.0"},
        {"empty path", "", "empty library path"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(framework->tryAcquireInterfaceFromLibrary<ITestAligned>(c.path.c_str()), nullptr);
        const auto errors = takeErrors();
        EXPECT_TRUE(anyContains(errors, c.error));
        // An empty path would match any line, so the path check is skipped for that case.
        if (!c.path.empty()) {
            EXPECT_TRUE(anyContains(errors, c.path));
        }
    }
}

TEST_F(FrameworkTest, ReleaseCountsAcquisitionsPerClient) {
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    auto* counter = framework->acquireInterface<ITestCounter>();
    ASSERT_NE(counter, nullptr);
    // Two acquisitions by the same client give a count of 2 for that client.
    ASSERT_EQ(framework->acquireInterface<ITestCounter>(), counter);
    journalTake();
    ASSERT_EQ(framework->countAcquisitions(kClient, counter), 2u);

    // A release by a client that does not hold it, or without a client name, is refused and
    // leaves the holder's count alone.
    framework->releaseInterfaceWithClient("stranger", counter);
    EXPECT_TRUE(
        anyContains(takeErrors(), "Client 'stranger' releases an interface it does not hold"));
    framework->releaseInterfaceWithClient(nullptr, counter);
    EXPECT_TRUE(anyContains(takeErrors(), "no client name"));
    EXPECT_EQ(framework->countAcquisitions(kClient, counter), 2u);

    framework->releaseInterface(counter);
    framework->releaseInterface(counter);
    EXPECT_TRUE(takeErrors().empty());
    EXPECT_EQ(framework->countAcquisitions(kClient, counter), 0u);
    // A third release is refused; releasing nullptr is nothing.
    framework->releaseInterface(counter);
    EXPECT_TRUE(
        anyContains(takeErrors(), "Client 'carb.test' releases an interface it does not hold"));
    framework->releaseInterface<ITestCounter>(nullptr);
    EXPECT_TRUE(takeErrors().empty());

    // Releasing does not destroy: the object lives until its plugin is unloaded.
    EXPECT_EQ(counter->increment(), 1);
    // Re-acquiring yields the same object without starting the plugin again.
    EXPECT_EQ(framework->acquireInterface<ITestCounter>(), counter);
    EXPECT_TRUE(journalTake().empty());
}

TEST_F(FrameworkTest, UnloadsEverythingWhenTheFrameworkIsReleased) {
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.older.plugin").c_str()));
    ASSERT_NE(framework->acquireInterface<ITestCounter>("carbtest.modern"), nullptr);
    ASSERT_NE(framework->acquireInterface<ITestCounter>("carbtest.older"), nullptr);
    journalTake();
    // Unloading an unknown name returns false and logs an error that names it.
    EXPECT_FALSE(framework->unloadPlugin("carbtest.nothing"));
    EXPECT_TRUE(anyContains(takeErrors(), "carbtest.nothing"));

    carb::releaseFramework();
    EXPECT_FALSE(carb::isFrameworkValid());
    EXPECT_EQ(carb::getFramework(), nullptr);
    const auto events = journalTake();
    // The last loaded goes first.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events.front(), "carbtest.older: carbOnPluginPostShutdown");
    EXPECT_EQ(events.back(), "carbtest.modern: library unloaded");
}

// A broken library's stem paired with a substring its load error must contain.
struct BrokenCase {
    const char* library;
    const char* error;
};

TEST_F(FrameworkTest, RefusesBrokenLibrariesWithAClearError) {
    // Each library breaks loading at a different step: missing version entry point, no
    // registration entry point, no interfaces, a newer framework major, and a constructor that
    // throws.
    const BrokenCase cases[] = {
        {"carbtest.noversion.plugin", "lacks the entry point carbGetFrameworkVersion"},
        {"carbtest.noregister.plugin",
         "lacks the entry points carbOnPluginRegisterEx2 and carbOnPluginRegisterEx"},
        {"carbtest.empty.plugin", "registers no interface"},
        {"carbtest.future.plugin", "is built for framework 1.7; this framework is 0.7"},
        {"carbtest.throwing.plugin",
         "failed in the constructor of carbtest::ITestCounter 1.2: "
         "counter refuses to exist"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.library);
        const std::string path = pluginPath(c.library);
        EXPECT_FALSE(framework->loadPlugin(path.c_str()));
        const auto errors = takeErrors();
        EXPECT_TRUE(anyContains(errors, c.error));
        EXPECT_TRUE(anyContains(errors, path));
        // Whatever it built is gone again and its library closed.
        const auto events = journalTake();
        // Any object built before the failure is destroyed again, so construct and destruct events
        // balance. The library is always closed last.
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const std::string& e) {
                                    return e.find("construct ") != std::string::npos;
                                }),
                  std::count_if(events.begin(), events.end(), [](const std::string& e) {
                      return e.find("destruct ") != std::string::npos;
                  }));
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.back().find("library unloaded"), std::string::npos);
    }
}

TEST_F(FrameworkTest, RefusesAFileThatIsNotALibraryAndASecondPluginOfTheSameName) {
    char folder[] = "/tmp/carbtest-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so folder then holds the real directory name.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string garbage = std::string(folder) + "/libgarbage.plugin.so";
    // The temporary stream writes and closes at the end of this statement, before loadPlugin opens
    // the file.
    std::ofstream(garbage) << "not a shared library";
    EXPECT_FALSE(framework->loadPlugin(garbage.c_str()));
    EXPECT_TRUE(anyContains(takeErrors(), "Could not load plugin library '" + garbage + "'"));
    std::remove(garbage.c_str());
    ::rmdir(folder);

    ASSERT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    // The twin library registers the same plugin name as modern, so it is refused.
    EXPECT_FALSE(framework->loadPlugin(pluginPath("carbtest.twin.plugin").c_str()));
    EXPECT_TRUE(anyContains(takeErrors(), "registers the name 'carbtest.modern', which plugin"));
    // The first keeps working.
    auto* counter = framework->acquireInterface<ITestCounter>("carbtest.modern");
    ASSERT_NE(counter, nullptr);
    EXPECT_STREQ(counter->pluginName(), "carbtest.modern");
}

TEST_F(FrameworkTest, LoadsMatchingPluginsFromSearchPaths) {
    const char* searchPaths[] = {kPluginDir.c_str()};
    const char* wildcards[] = {"carbtest.modern.*", "carbtest.older.*"};
    const char* excluded[] = {"*.older.*"};
    // The fields are positional: search paths and their count, a flag, included wildcards and
    // their count, an unused pair, then excluded wildcards and their count.
    carb::PluginLoadingDesc desc{searchPaths, 1, false, wildcards, 2, nullptr, 0, excluded, 1};
    // Exclusion wins over inclusion, so older matches a wildcard yet is skipped. The result counts
    // the newly loaded libraries.
    EXPECT_EQ(framework->loadPlugins(desc), 1u);
    EXPECT_TRUE(framework->isPluginLoaded("carbtest.modern"));
    EXPECT_FALSE(framework->isPluginLoaded("carbtest.older"));
    // Already loaded libraries are not counted again.
    EXPECT_EQ(framework->loadPlugins(desc), 0u);

    // Every library of a folder: the broken ones are reported and skipped, the rest load.
    const char* all[] = {"*.plugin"};
    carb::PluginLoadingDesc everything{searchPaths, 1, false, all, 1, nullptr, 0, nullptr, 0};
    // older and failstart (it fails only when started); twin clashes with modern
    EXPECT_EQ(framework->loadPlugins(everything), 2u);
    EXPECT_TRUE(framework->isPluginLoaded("carbtest.older"));
    // Failures in a folder scan are logged, and the scan goes on with the remaining files.
    EXPECT_TRUE(anyContains(takeErrors(), "registers no interface"));

    const char* missing[] = {"/nonexistent/carbtest"};
    carb::PluginLoadingDesc nowhere{missing, 1, false, all, 1, nullptr, 0, nullptr, 0};
    // An unreadable search path loads nothing and logs an error that names the path.
    EXPECT_EQ(framework->loadPlugins(nowhere), 0u);
    EXPECT_TRUE(
        anyContains(takeErrors(), "Cannot read plugin search path '/nonexistent/carbtest'"));
}

// As on the platform, "" is the executable's folder, not the framework library's: a client names
// the folder of its plugins itself.
TEST_F(FrameworkTest, EmptySearchPathIsTheFolderOfTheExecutable) {
    // The executable's folder holds no *.testplugin file, so nothing loads. The framework
    // library's folder holds carbtest.beside.
    const char* searchPaths[] = {""};
    const char* wildcards[] = {"*.testplugin"};
    carb::PluginLoadingDesc desc{searchPaths, 1, false, wildcards, 1, nullptr, 0, nullptr, 0};
    EXPECT_EQ(framework->loadPlugins(desc), 0u) << "the test runs from a folder of its own";
    EXPECT_FALSE(framework->isPluginLoaded("carbtest.beside"));
    const char* libraryFolder[] = {CARBTEST_FRAMEWORK_DIR};
    desc.searchPaths = libraryFolder;
    EXPECT_EQ(framework->loadPlugins(desc), 1u);
    EXPECT_TRUE(framework->isPluginLoaded("carbtest.beside"));
    EXPECT_EQ(carb::getFrameworkDirectory(), std::string(CARBTEST_FRAMEWORK_DIR));

    // The default description searches "" (the executable's folder) for "*.plugin".
    const carb::PluginLoadingDesc defaults = carb::PluginLoadingDesc::getDefault();
    ASSERT_EQ(defaults.searchPathCount, 1u);
    EXPECT_STREQ(defaults.searchPaths[0], "");
    ASSERT_EQ(defaults.loadedFileWildcardCount, 1u);
    EXPECT_STREQ(defaults.loadedFileWildcards[0], "*.plugin");
}

TEST_F(FrameworkTest, APluginLogsIntoTheFrameworkLogBeforeItStarts) {
    struct Capture : carb::logging::Logger {
        std::vector<std::string> lines;
    } capture;
    // A captureless lambda serving as the Logger's function pointer. It reaches the lines through
    // the Capture base pointer.
    capture.handleMessage = [](carb::logging::Logger* self, const char* source, int32_t level,
                               const char*, const char* function, int, const char* message) {
        static_cast<Capture*>(self)->lines.push_back(
            std::string(source) + "|" + std::to_string(level) + "|" + function + "|" + message);
    };
    carb::logging::ILogging* logging = framework->acquireInterface<carb::logging::ILogging>();
    ASSERT_NE(logging, nullptr);
    logging->addLogger(&capture);
    // The plugin's constructor logs during loading, before any start-up entry point runs, and the
    // attached logger receives it.
    EXPECT_TRUE(framework->loadPlugin(pluginPath("carbtest.modern.plugin").c_str()));
    // This info message must not reach the capture, since the expected list holds only the
    // plugin's line.
    logging->log("carb.test", carb::logging::kLevelInfo, __FILE__, "test", __LINE__, "%s",
                 "below the threshold");
    logging->removeLogger(&capture);
    EXPECT_EQ(capture.lines,
              (std::vector<std::string>{"carbtest.modern|0|Counter|counter constructed"}));
    // The recent messages keep every level.
    EXPECT_TRUE(anyContains(
        [] {
            std::vector<std::string> all;
            for (const auto& r : carb::logging::getRecentMessages()) {
                all.push_back(r.message);
            }
            return all;
        }(),
        "below the threshold"));
}

TEST(FrameworkLifecycleTest, AcquireValidateAndRelease) {
    EXPECT_FALSE(carb::isFrameworkValid());
    // The framework is 0.7. A requested major of 1, or a minor above 7, is refused, and a refused
    // request leaves no framework behind.
    EXPECT_EQ(carb::acquireFramework("carb.test", carb::Version{1, 0}), nullptr);
    EXPECT_EQ(carb::acquireFramework("carb.test", carb::Version{0, 8}), nullptr);
    EXPECT_FALSE(carb::isFrameworkValid());
    carb::Framework* first = carb::acquireFramework("carb.test", carb::Version{0, 5});
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(carb::isFrameworkValid());
    // A later acquisition, by any client name, returns the framework that already exists.
    EXPECT_EQ(carb::acquireFramework("other.app", carb::kFrameworkVersion), first);
    EXPECT_EQ(carb::getFramework(), nullptr)
        << "the module's pointer is filled only by the module's own helpers";
    // This helper fills the module's framework pointer, which acquireFramework left null.
    EXPECT_EQ(carb::acquireFrameworkAndRegisterBuiltins(), first);
    EXPECT_EQ(carb::getFramework(), first);
    // The omni core started by the builtins registration is stopped before the framework is
    // released.
    omniCoreStopForBindings();
    carb::releaseFramework();
    EXPECT_FALSE(carb::isFrameworkValid());
    carb::releaseFramework();  // a second release is harmless
}

TEST(OmniCoreTest, StartsOnceAndStopsForBindings) {
    // No built-in exists before the first start.
    EXPECT_EQ(omniGetBuiltInWithoutAcquire(OmniBuiltIn::eITypeFactory), nullptr);
    omniCoreStart(nullptr);
    void* typeFactory = omniGetBuiltInWithoutAcquire(OmniBuiltIn::eITypeFactory);
    EXPECT_NE(typeFactory, nullptr);
    EXPECT_NE(omniGetBuiltInWithoutAcquire(OmniBuiltIn::eILog), nullptr);
    EXPECT_NE(omniGetBuiltInWithoutAcquire(OmniBuiltIn::eIStructuredLog), nullptr);
    omniCoreStart(nullptr);
    EXPECT_EQ(omniGetBuiltInWithoutAcquire(OmniBuiltIn::eITypeFactory), typeFactory)
        << "a second start changes nothing";
    EXPECT_EQ(omniGetTypeFactoryWithoutAcquire(), typeFactory);
    // Stopping removes the built-ins; a second stop is accepted.
    omniCoreStopForBindings();
    EXPECT_EQ(omniGetBuiltInWithoutAcquire(OmniBuiltIn::eITypeFactory), nullptr);
    omniCoreStopForBindings();
}

TEST_F(FrameworkTest, ConcurrentClientsLoadOnceAndShareTheObject) {
    const std::string path = pluginPath("carbtest.modern.plugin");
    constexpr int kThreads = 4;
    std::vector<void*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread uses its own client name and runs 50 acquire/release rounds. A null result,
        // or an object that differs from an earlier round, sets seen[t] to null, which fails the
        // checks after the join.
        threads.emplace_back([&, t] {
            const std::string client = "client." + std::to_string(t);
            for (int round = 0; round < 50; ++round) {
                auto* counter =
                    static_cast<ITestCounter*>(framework->acquireInterfaceFromLibraryWithClient(
                        client.c_str(), ITestCounter::getInterfaceDesc(), path.c_str()));
                if (counter == nullptr || (seen[t] != nullptr && seen[t] != counter)) {
                    seen[t] = nullptr;
                    return;
                }
                seen[t] = counter;
                framework->releaseInterfaceWithClient(client.c_str(), counter);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (void* object : seen) {
        EXPECT_EQ(object, seen[0]);
    }
    const auto events = journalTake();
    // Despite the concurrent loading, the plugin was registered once and started once.
    EXPECT_EQ(std::count(events.begin(), events.end(), "carbtest.modern: carbOnPluginRegisterEx2"),
              1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "carbtest.modern: carbOnPluginStartup"), 1);
}

}  // namespace
