// Plays the application for a test program that uses the runtime stage layer: runs the plugin
// framework and loads the Fabric runtime's plugin (token and path services) before the tests,
// as Kit does, and shuts the framework down after them.
#include <gtest/gtest.h>

#include <string>

#include <carb/Framework.h>

namespace {

class FabricEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        _ownsFramework = !carb::isFrameworkValid();
        carb::Framework* framework =
            carb::acquireFramework("quorvel.tests", carb::kFrameworkVersion);
        ASSERT_NE(framework, nullptr) << "no plugin framework";
        const std::string plugin = carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
        ASSERT_TRUE(framework->loadPlugin(plugin.c_str())) << "cannot load " << plugin;
    }
    void TearDown() override {
        if (_ownsFramework) {
            carb::releaseFramework();
        }
    }

  private:
    bool _ownsFramework = false;
};

[[maybe_unused]] ::testing::Environment* const g_fabricEnvironment =
    ::testing::AddGlobalTestEnvironment(new FabricEnvironment());

}  // namespace
