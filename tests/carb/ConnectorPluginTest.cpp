// The connector plugin as the framework sees it: its entry points and records, the "CTX"
// warning, and how each interface operation drives the session core (a recording stand-in here;
// the real plugin is loaded at the end).
#include "TestJournal.h"
#include "TestSessionScript.h"
#include "TestUtilities.h"

#include <carb/ClientUtils.h>
#include <quorvel/connector/CarbInclude.h>
#include <quorvel/connector/ExampleBoundImplementation.h>
#include <quorvel/connector/IQuorvelConnectorInterface.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

using carbtest::journalTake;
using carbtest::sessionScript;
using quorvel::connector::ExampleBoundImplementation;
using quorvel::connector::IQuorvelConnectorInterface;
using Events = std::vector<std::string>;

// Each test acquires the framework as client "carb.test", loads the connector plugin and watches
// two channels. One is the framework's recent log records, filtered here for the "CTX" message.
// The other is the journal of session-core events, which journalTake() returns and empties.
// sessionScript() decides how the core answers: scene path, connection state, start result and
// whether prepare throws. It is reset before each load. A check usually drains the journal first,
// so the expected list holds only what the one interface call produced.
CARB_GLOBALS("carb.test")

namespace {

constexpr const char* kClient = "carb.test";  // this executable's client name
constexpr const char* kPluginName = "quorvel.connector.plugin";

// Copies every recent record whose message is exactly "CTX". It does not clear the recent
// messages, so the count covers everything since the last clearRecentMessages().
std::vector<carb::logging::LogRecord> ctxRecords() {
    std::vector<carb::logging::LogRecord> found;
    for (const auto& record : carb::logging::getRecentMessages()) {
        if (record.message == "CTX") {
            found.push_back(record);
        }
    }
    return found;
}

class ConnectorPluginTest : public ::testing::Test {
  protected:
    // The script and the recent messages are reset before the plugin loads, so the construction
    // warning and the core's behaviour start from a known state. The journal is drained last, so a
    // test sees only events caused by its own calls.
    void SetUp() override {
        framework = carb::acquireFramework(kClient, carb::kFrameworkVersion);
        ASSERT_NE(framework, nullptr);
        sessionScript() = carbtest::SessionScript{};
        carb::logging::clearRecentMessages();
        ASSERT_TRUE(framework->loadPlugin(CARBTEST_CONNECTOR_PLUGIN));
        iface = framework->acquireInterface<IQuorvelConnectorInterface>(kPluginName);
        ASSERT_NE(iface, nullptr);
        journalTake();
    }
    // Releasing the framework unloads the plugin, which can destroy a core and journal it.
    // Draining afterwards keeps those events out of the next test.
    void TearDown() override {
        carb::releaseFramework();
        journalTake();
    }

    carb::Framework* framework = nullptr;
    IQuorvelConnectorInterface* iface = nullptr;
};

// SetUp's loadPlugin constructs the interface object. That construction must have logged exactly
// one "CTX" record, as a warning attributed to the plugin's name and to the constructor's function
// name.
TEST_F(ConnectorPluginTest, ConstructionWritesOneCtxWarningToTheFrameworkLog) {
    const auto records = ctxRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, kPluginName);
    EXPECT_EQ(records[0].level, carb::logging::kLevelWarn);
    EXPECT_EQ(records[0].functionName, "ExampleBoundImplementation");
}

// A logger added to the framework's logging service before the plugin is loaded, as the
// application's log sink is.
class LogSink : public carb::logging::Logger {
  public:
    // The logger registers itself on construction and unregisters on destruction, so it receives
    // messages only while it is in scope. Copying is deleted so that one object alone adds and
    // removes this pointer.
    explicit LogSink(carb::logging::ILogging* logging) : _logging(logging) {
        handleMessage = [](carb::logging::Logger* self, const char* source, int32_t level,
                           const char*, const char* function, int, const char* message) {
            // The handler is a captureless lambda, so it can serve as the Logger's function
            // pointer. It gets back to the LogSink by casting the base pointer it is given. It
            // records "source|level|function|message" and drops the file and line arguments.
            static_cast<LogSink*>(self)->lines.push_back(
                std::string(source) + "|" + std::to_string(level) + "|" + function + "|" + message);
        };
        _logging->addLogger(this);
    }
    ~LogSink() { _logging->removeLogger(this); }
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    std::vector<std::string> lines;

  private:
    carb::logging::ILogging* _logging;
};

TEST(ConnectorPluginLogTest, CtxReachesTheLogSinkAndThePluginUsesItsOwnClientName) {
    carb::Framework* framework = carb::acquireFramework(kClient, carb::kFrameworkVersion);
    ASSERT_NE(framework, nullptr);
    auto* logging = framework->acquireInterface<carb::logging::ILogging>();
    ASSERT_NE(logging, nullptr);
    {
        LogSink sink(logging);
        // Acquiring from the library path loads the plugin and constructs its object while the
        // sink is attached, so the constructor's message is captured.
        ASSERT_NE(framework->tryAcquireInterfaceFromLibrary<IQuorvelConnectorInterface>(
                      CARBTEST_CONNECTOR_PLUGIN),
                  nullptr);
        // The sink must hold exactly this one line: no other message from loading may reach it.
        EXPECT_EQ(sink.lines, (std::vector<std::string>{
                                  "quorvel.connector.plugin|0|ExampleBoundImplementation|CTX"}));
    }
    // The plugin holds the logging service as its own client until it shuts down.
    EXPECT_EQ(framework->countAcquisitions(kPluginName, logging), 1u);
    // Clearing here means the loop below judges only the messages produced by unloading.
    carb::logging::clearRecentMessages();
    ASSERT_TRUE(framework->unloadPlugin(kPluginName));
    // Unloading releases the plugin's own hold on the logging service.
    EXPECT_EQ(framework->countAcquisitions(kPluginName, logging), 0u);
    for (const auto& record : carb::logging::getRecentMessages()) {
        EXPECT_LT(record.level, carb::logging::kLevelError) << record.message;
    }
    // Gives back the test's acquisition of the logging service before the framework is released.
    framework->releaseInterface(logging);
    carb::releaseFramework();
}

// No core exists until prepare runs. drawFrame answers false, and start and stop are dropped
// without a journal entry.
TEST_F(ConnectorPluginTest, BeforePrepareNothingReachesACore) {
    EXPECT_FALSE(iface->drawFrame());
    iface->start(7);
    iface->stop();
    EXPECT_FALSE(iface->drawFrame());
    EXPECT_TRUE(journalTake().empty());
}

TEST_F(ConnectorPluginTest, PrepareReplacesTheCoreAfterStoppingIt) {
    // The returned path is the script's default scene path. frameTime=30 reaches the core even
    // though the caller never passes a frame time.
    EXPECT_EQ(iface->prepare("sim.example", 4566, "secret"), "/World/Scene");
    EXPECT_EQ(journalTake(),
              (Events{"core1 constructed",
                      "core1 prepare host=sim.example port=4566 password=secret frameTime=30"}));

    // An empty scene path in the script makes prepare return "".
    sessionScript().scenePath = "";
    EXPECT_EQ(iface->prepare("other", 1, "pw"), "");
    // The old core is stopped first and destroyed only once the new one exists.
    EXPECT_EQ(journalTake(), (Events{"core1 stop", "core2 constructed", "core1 destroyed",
                                     "core2 prepare host=other port=1 password=pw frameTime=30"}));

    // A failed prepare keeps its core: the next operations go to it.
    sessionScript().connected = false;
    // drawFrame updates the whole frame before asking whether the core is connected, and its
    // result is that answer.
    EXPECT_FALSE(iface->drawFrame());
    EXPECT_EQ(journalTake(), (Events{"core2 updateFullFrame", "core2 isConnected"}));
}

TEST_F(ConnectorPluginTest, PortIsPassedAsItsDecimalText) {
    // The port is rendered with its sign and full width, for example INT_MIN becomes
    // "-2147483648". This shows no range check or clamping is applied.
    const std::pair<int, std::string> cases[] = {
        {0, "0"}, {-5, "-5"}, {65535, "65535"}, {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}};
    for (const auto& [port, text] : cases) {
        SCOPED_TRACE(text);
        // Every call after the first replaces the core, so the journal also holds stop, construct
        // and destroy events. Only the last event, the new core's prepare, is checked.
        iface->prepare("h", port, "");
        const Events events = journalTake();
        // ASSERT rather than EXPECT, because back() on an empty vector would be undefined.
        ASSERT_FALSE(events.empty());
        // The space after "password=" confirms that the empty password is followed directly by the
        // next field.
        EXPECT_NE(events.back().find(" prepare host=h port=" + text + " password= "),
                  std::string::npos)
            << events.back();
    }
}

TEST_F(ConnectorPluginTest, StartStopsFirstAndDrawFrameReportsTheConnection) {
    iface->prepare("h", 1, "pw");
    journalTake();
    // start always stops the core first and forwards its argument. The script's start result never
    // changes the interface's behaviour.
    for (int startResult : {0, 1}) {
        SCOPED_TRACE(startResult);
        sessionScript().startResult = startResult;  // not passed on either way
        iface->start(42);
        EXPECT_EQ(journalTake(), (Events{"core1 stop", "core1 start 42"}));
    }
    // drawFrame returns exactly the core's isConnected answer for both values.
    for (bool connected : {true, false}) {
        sessionScript().connected = connected;
        EXPECT_EQ(iface->drawFrame(), connected);
        EXPECT_EQ(journalTake(), (Events{"core1 updateFullFrame", "core1 isConnected"}));
    }
    iface->stop();
    EXPECT_EQ(journalTake(), (Events{"core1 stop"}));
}

TEST_F(ConnectorPluginTest, ExceptionsFromTheCorePassThroughAndTheCoreStays) {
    sessionScript().prepareThrows = true;
    // The core's exception propagates unchanged out of the interface call.
    EXPECT_THROW(iface->prepare("h", 1, "pw"), std::invalid_argument);
    journalTake();
    // The core built before the throw is kept, so stop still reaches core1.
    iface->stop();
    EXPECT_EQ(journalTake(), (Events{"core1 stop"}));
}

TEST_F(ConnectorPluginTest, UnloadingDestroysTheSession) {
    iface->prepare("h", 1, "pw");
    journalTake();
    // Unloading destroys the current core without stopping it first.
    ASSERT_TRUE(framework->unloadPlugin(kPluginName));
    EXPECT_EQ(journalTake(), (Events{"core1 destroyed"}));
}

TEST(ConnectorPluginEntryTest, EntryPointsFillTheRegistrationRecords) {
    carb::Framework* framework = carb::acquireFramework(kClient, carb::kFrameworkVersion);
    carb::logging::clearRecentMessages();
    // The library is opened directly, outside the framework's loader, so its entry points can be
    // called by hand. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = ::dlopen(CARBTEST_CONNECTOR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto version =
        reinterpret_cast<carb::GetFrameworkVersionFn>(::dlsym(library, "carbGetFrameworkVersion"));
    auto register2 =
        reinterpret_cast<carb::OnPluginRegisterEx2Fn>(::dlsym(library, "carbOnPluginRegisterEx2"));
    auto register1 =
        reinterpret_cast<carb::OnPluginRegisterExFn>(::dlsym(library, "carbOnPluginRegisterEx"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(register2, nullptr);
    ASSERT_NE(register1, nullptr);
    EXPECT_NE(::dlsym(library, "carbOnPluginPreStartup"), nullptr);
    EXPECT_NE(::dlsym(library, "carbOnPluginPostShutdown"), nullptr);

    // 0.7 is the framework version; FrameworkTest refuses a plugin built for 1.7 against it.
    EXPECT_EQ(version().major, 0u);
    EXPECT_EQ(version().minor, 7u);

    // Only the framework pointer is filled in; the registration functions are given nothing else.
    carb::PluginFrameworkDesc desc{};
    desc.framework = framework;
    carb::PluginRegistryEntry2 entry2{};
    register2(&desc, &entry2);
    EXPECT_EQ(entry2.sizeofThisStruct, sizeof(carb::PluginRegistryEntry2));
    EXPECT_STREQ(entry2.implDesc.name, kPluginName);
    EXPECT_STREQ(entry2.implDesc.description, "Quorvel connector extension.");
    EXPECT_EQ(entry2.implDesc.hotReload, carb::PluginHotReload::eEnabled);
    EXPECT_STREQ(entry2.implDesc.build, "release");
    ASSERT_EQ(entry2.interfaceCount, 1u);
    const auto& record = entry2.interfaces[0];
    EXPECT_EQ(record.sizeofThisStruct, sizeof(carb::PluginRegistryEntry2::Interface2));
    EXPECT_STREQ(record.desc.name, "quorvel::connector::IQuorvelConnectorInterface");
    EXPECT_EQ(record.desc.version.major, 1u);
    EXPECT_EQ(record.desc.version.minor, 0u);
    // Size and alignment let the framework allocate the object in its own memory and construct it
    // there through Constructor.
    EXPECT_EQ(record.size, sizeof(ExampleBoundImplementation));
    EXPECT_EQ(record.align, alignof(ExampleBoundImplementation));
    EXPECT_NE(record.Constructor, nullptr);
    EXPECT_NE(record.Destructor, nullptr);
    EXPECT_EQ(record.VersionedConstructor, nullptr);
    // Ex2 registration only hands over the constructor. Nothing is built yet, so no "CTX" record
    // appears.
    EXPECT_TRUE(ctxRecords().empty()) << "registration constructs nothing";

    // The older registration hands out one object of its own, the same on every call.
    carb::PluginRegistryEntry entry1{};
    // The older registration builds the object itself, which produces the single "CTX" record
    // checked below.
    register1(&desc, &entry1);
    EXPECT_STREQ(entry1.implDesc.name, kPluginName);
    ASSERT_EQ(entry1.interfaceCount, 1u);
    const void* object = entry1.interfaces[0].ptr;
    EXPECT_NE(object, nullptr);
    EXPECT_EQ(entry1.interfaces[0].size, sizeof(ExampleBoundImplementation));
    EXPECT_STREQ(entry1.interfaces[0].desc.name, "quorvel::connector::IQuorvelConnectorInterface");
    carb::PluginRegistryEntry again{};
    register1(&desc, &again);
    // A second registration returns the same pointer and logs no second "CTX": the object is built
    // once.
    EXPECT_EQ(again.interfaces[0].ptr, object);
    EXPECT_EQ(ctxRecords().size(), 1u);

    ::dlclose(library);
    carb::releaseFramework();
}

#ifdef QV_REAL_CONNECTOR_PLUGIN
// Compiled only when the real plugin's path is defined, and loaded from that path.
TEST(RealConnectorPluginTest, LoadsWithoutOptionalServicesAndReportsAnUnreachableSimulator) {
    carb::Framework* framework = carb::acquireFramework(kClient, carb::kFrameworkVersion);
    carb::logging::clearRecentMessages();
    auto* iface = framework->tryAcquireInterfaceFromLibrary<IQuorvelConnectorInterface>(
        QV_REAL_CONNECTOR_PLUGIN);
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(framework->isPluginLoaded(kPluginName));
    // The real plugin logs the same single warning on construction.
    EXPECT_EQ(ctxRecords().size(), 1u);
    EXPECT_FALSE(iface->drawFrame());
    // No simulator is listening on the chosen loopback port, so prepare yields an empty scene path
    // and drawFrame stays false.
    EXPECT_EQ(iface->prepare("127.0.0.1", qvtest::freeLoopbackPort(), "pw"), "");
    EXPECT_FALSE(iface->drawFrame());
    iface->stop();
    carb::releaseFramework();
}
#endif

}  // namespace
