/*
 * Starts a program as a child process with pipes on its stdin and stdout and its stderr sent to a
 * file, then serves the test's writes, reads and shutdown. The constructor forks and execs.
 * readUntil keeps every byte ever read in _output, and waitForPort searches that buffer, so output
 * read by one call stays visible to later ones. stop sends signals, reaps the child and closes
 * both pipe ends, and the destructor calls it, so an exception in a test still ends the child.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qvtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workDir,
                           const std::string& stderrFile)
    : _stderrFile(stderrFile) {
    // A child that died early must fail the test, not kill it through a write to its stdin.
    signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // With O_CLOEXEC the exec'd program keeps none of the raw pipe descriptors. The dup2 copies
    // below have no close-on-exec flag, so only descriptors 0, 1 and 2 survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed: " + std::string(std::strerror(errno)));
    }
    // Built before fork: the child may only call async-signal-safe functions.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // If the open fails, err is -1 and the child keeps the parent's stderr.
    const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    _pid = fork();
    if (_pid < 0) {
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    }
    if (_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (err >= 0) {
            dup2(err, 2);
        }
        if (chdir(workDir.c_str()) != 0) {
            // The exit status tells the cases apart: 126 means the working directory could not be
            // entered, 127 means execvp failed.
            _exit(126);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent must close the child's ends. While out[1] stays open here, read would never see
    // end-of-file after the child exits.
    close(in[0]);
    close(out[1]);
    if (err >= 0) {
        close(err);
    }
    _stdin = in[1];
    _stdout = out[0];
}

void ChildProcess::writeStdin(const std::string& text) {
    // One write call is made, and a short write throws. With SIGPIPE ignored, writing to a child
    // that has exited returns -1 and throws as well.
    if (::write(_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write to the child's stdin");
    }
}

const std::string& ChildProcess::readUntil(const std::string& marker,
                                           std::chrono::milliseconds bound, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The whole buffer is searched again on each pass, starting at `from`, so a match that ended
    // before `from` does not count.
    while (_output.find(marker, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{_stdout, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check at the top of the loop.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::read(_stdout, chunk, sizeof chunk);
        if (n <= 0) {
            break;  // the child closed its stdout: nothing more will come
        }
        _output.append(chunk, static_cast<size_t>(n));
    }
    return _output;
}

std::string ChildProcess::waitForPort(const std::string& prefix) {
    const size_t start = readUntil(prefix, std::chrono::seconds(30)).find(prefix);
    if (start == std::string::npos) {
        throw std::runtime_error("no \"" + prefix + "\" line from the child; got: " + _output +
                                 "; stderr: " + errors());
    }
    const size_t end = readUntil("\n", std::chrono::seconds(30), start).find('\n', start);
    if (end == std::string::npos) {
        throw std::runtime_error("unterminated port line from the child: " + _output);
    }
    const std::string line = _output.substr(start, end - start);
    // If the line has no colon, rfind returns npos, and npos plus one wraps to 0, so the whole
    // line comes back.
    return line.substr(line.rfind(':') + 1);
}

void ChildProcess::stop() {
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        // Bounded: a child ignoring SIGTERM gets SIGKILL after a few seconds.
        for (int i = 0; i < 300; ++i) {
            if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                break;
            }
            usleep(10000);
        }
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
    }
    if (_stdin >= 0) {
        close(_stdin);
        _stdin = -1;
    }
    if (_stdout >= 0) {
        close(_stdout);
        _stdout = -1;
    }
}

std::string ChildProcess::errors() const {
    std::ifstream stream(_stderrFile, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace qvtest
