// ChildProcess: a server or tool run as a child process, with a pipe on its stdin (kept open
// until stop, so a server that watches its stdin stays up) and one on its stdout; stderr goes to
// a file. Test thread only; failing to start throws std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qvtest {

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::string& stderrFile);
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }

    void writeStdin(const std::string& text);

    // Reads stdout until `marker` appears at or after `from`, or `bound` passes; returns all
    // output read so far.
    const std::string& readUntil(const std::string& marker, std::chrono::milliseconds bound,
                                 size_t from = 0);

    // Waits for a line "<prefix>HOST:PORT" and returns PORT.
    std::string waitForPort(const std::string& prefix);

    // SIGTERM, then SIGKILL after a few seconds; closes the pipes. Idempotent.
    void stop();

    // What the child wrote to its stderr so far.
    std::string errors() const;

  private:
    std::string _stderrFile;
    pid_t _pid = -1;
    int _stdin = -1;
    int _stdout = -1;
    std::string _output;
};

}  // namespace qvtest
