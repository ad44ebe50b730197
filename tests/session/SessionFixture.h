// SessionFixture: a fresh stage in the stage cache, the test's log, and a running session (the
// reference simulator on loopback, a core's session against it), all stopped when the test ends.
// Test thread only; a session that does not start fails the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quorvel/connector/LiveSessionCore.h>
#include <quorvel/connector/UsdInclude.h>

#include "LogCapture.h"
#include "ReferenceSimulator.h"

namespace session_test {

using QuorvelOmniverseConnector::Configuration;
using QuorvelOmniverseConnector::LiveSessionCore;
using Simulator = qvtest::ReferenceSimulator;

template <typename Base = ::testing::Test>
class SessionFixture : public Base {
  protected:
    // The simulator and the core whose session runs against it; the session stops first.
    struct Session {
        explicit Session(std::vector<std::string> simulatorArgs) : sim(std::move(simulatorArgs)) {}
        ~Session() { core.stop(); }
        Simulator sim;
        LiveSessionCore core;
    };

    // `scenePath`: what prepare answers with the simulator's model.
    explicit SessionFixture(std::string scenePath) : _scenePath(std::move(scenePath)) {}

    void SetUp() override {
        _stage = pxr::UsdStage::CreateInMemory();
        authorStage();
        _stageId = static_cast<uint64_t>(pxr::UsdUtilsStageCache::Get().Insert(_stage).ToLongInt());
    }
    void TearDown() override {
        _session.reset();
        pxr::UsdUtilsStageCache::Get().Erase(_stage);
    }

    // What the application has on the stage before a session starts.
    virtual void authorStage() = 0;

    static Configuration configFor(const Simulator& sim, const std::string& password = "") {
        Configuration config;
        config.host = "127.0.0.1";
        config.port = sim.portText();
        config.password = password.empty() ? sim.password() : password;
        return config;
    }

    // Starts the simulator with `simulatorArgs` and a session against it on this test's stage,
    // its configuration changed by `adjust`; a session started before is stopped first. Call
    // through ASSERT_NO_FATAL_FAILURE, then use session().
    void startSession(std::vector<std::string> simulatorArgs = {},
                      const std::function<void(Configuration&)>& adjust = {}) {
        _session.reset();
        _session = std::make_unique<Session>(std::move(simulatorArgs));
        Configuration config = configFor(_session->sim);
        if (adjust) {
            adjust(config);
        }
        ASSERT_EQ(_session->core.prepare(config), _scenePath) << _log.text();
        ASSERT_EQ(_session->core.start(_stageId), 0) << _log.text();
    }
    Session& session() { return *_session; }

    qvtest::LogCapture _log;  // declared first: lives until every core of the test is gone
    pxr::UsdStageRefPtr _stage;
    uint64_t _stageId = 0;

  private:
    std::string _scenePath;
    std::unique_ptr<Session> _session;
};

}  // namespace session_test
