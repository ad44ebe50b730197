// LiveSessionCore stand-in for the plugin's own tests: records every call in the test journal
// and answers from TestSessionScript. Application thread only; never fails on its own.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <quorvel/connector/Configuration.h>

#include "TestJournal.h"
#include "TestSessionScript.h"

namespace QuorvelOmniverseConnector {

// Each core numbers itself from the script's coresMade and journals every call as "core<N>
// <call>", answering from the shared session script as it stands at call time, so a test can
// change answers between calls.
class LiveSessionCore {
  public:
    // Numbering starts at core1 and goes on across tests that share the script, unless a test
    // resets coresMade.
    LiveSessionCore() : _id(++carbtest::sessionScript().coresMade) { note("constructed"); }
    ~LiveSessionCore() { note("destroyed"); }
    LiveSessionCore(const LiveSessionCore&) = delete;
    LiveSessionCore& operator=(const LiveSessionCore&) = delete;

    std::string prepare(const Configuration& configuration) {
        note("prepare host=" + configuration.host + " port=" + configuration.port + " password=" +
             configuration.password + " frameTime=" + std::to_string(configuration.frameTime));
        // The throw comes after the journal entry, so a failed prepare still shows.
        if (carbtest::sessionScript().prepareThrows) {
            throw std::invalid_argument("scene parameters are not a document");
        }
        return carbtest::sessionScript().scenePath;
    }
    int start(uint64_t stageId) {
        note("start " + std::to_string(stageId));
        return carbtest::sessionScript().startResult;
    }
    void updateFullFrame() { note("updateFullFrame"); }
    void stop() { note("stop"); }
    bool isConnected() {
        note("isConnected");
        return carbtest::sessionScript().connected;
    }

  private:
    void note(const std::string& what) {
        // For example, the second core started with stage 5 journals "core2 start 5".
        carbtest::journalAppend("core" + std::to_string(_id) + " " + what);
    }

    int _id;
};

}  // namespace QuorvelOmniverseConnector
