// ReferenceSimulator: the project's reference simulator as a child process on 127.0.0.1, with its
// request log read back. Test thread only; failing to start throws std::runtime_error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace qvtest {

class ReferenceSimulator {
  public:
    // One logged request: its request line and its header fields.
    struct Request {
        std::string line;
        std::vector<std::string> fields;
    };

    // Starts it with `extraArgs` after the port, password and request log (a later option of the
    // same name wins); port 0 picks a free one.
    explicit ReferenceSimulator(std::vector<std::string> extraArgs = {},
                                std::string password = "secret", int port = 0);
    ReferenceSimulator(const ReferenceSimulator&) = delete;
    ReferenceSimulator& operator=(const ReferenceSimulator&) = delete;

    // Ends the process (bounded); restart starts it again on the port it had, same request log.
    void stop();
    void restart(std::vector<std::string> extraArgs = {});
    // Freezes or thaws the whole process: a server that accepts and never answers.
    void pause();
    void resume();

    int port() const { return _port; }
    std::string portText() const { return std::to_string(_port); }
    const std::string& password() const { return _password; }
    // What it wrote to its stderr so far.
    std::string errors() const;

    // Every request so far, in arrival order.
    std::vector<Request> requests() const;
    // Request targets in arrival order, and those whose path (without the query) is `path`.
    std::vector<std::string> targets() const;
    std::vector<std::string> targetsOf(const std::string& path) const;

  private:
    void start(std::vector<std::string> extraArgs, int port);

    TempDir _dir;
    std::string _password;
    std::unique_ptr<ChildProcess> _process;
    int _port = 0;
};

}  // namespace qvtest
