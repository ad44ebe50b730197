// Test support: child server processes on loopback, a free port, a scratch folder, a std::cout
// capture. Used from one test thread; failures to start a child throw std::runtime_error with its
// reason.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// A folder under /tmp removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-http-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
        }
        _path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::string file(const std::string& name) const { return (_path / name).string(); }

    void write(const std::string& name, const std::string& content) const {
        std::ofstream stream(_path / name, std::ios::binary);
        stream << content;
        if (!stream) {
            throw std::runtime_error("cannot write " + file(name));
        }
    }

  private:
    std::filesystem::path _path;
};

// Captures everything written to std::cout while it lives.
class CoutCapture {
  public:
    CoutCapture() : _old(std::cout.rdbuf(_buffer.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(_old); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return _buffer.str(); }

  private:
    std::ostringstream _buffer;
    std::streambuf* _old;
};

// A child process with a pipe on its stdin (kept open until stop, so servers that read their
// stdin never see its end) and one on its stdout; stderr goes to a file for diagnosis.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::string& stderrFile)
        : _stderrFile(stderrFile) {
        // A child that died early must fail the test, not kill it through a write to its stdin.
        signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed: " + std::string(std::strerror(errno)));
        }
        // Built before fork: the child may only call async-signal-safe functions.
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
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
                _exit(126);
            }
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (err >= 0) {
            close(err);
        }
        _stdin = in[1];
        _stdout = out[0];
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }

    void writeStdin(const std::string& text) {
        if (::write(_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot write to the child's stdin");
        }
    }

    // Reads stdout until `marker` appears at or after `from`, or `bound` passes; returns all
    // output read so far.
    const std::string& readUntil(const std::string& marker, std::chrono::milliseconds bound,
                                 size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (_output.find(marker, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd fd{_stdout, POLLIN, 0};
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

    // Waits for a line "<prefix>HOST:PORT" and returns PORT.
    std::string waitForPort(const std::string& prefix) {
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
        return line.substr(line.rfind(':') + 1);
    }

    void stop() {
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

    // What the child wrote to its stderr so far.
    std::string errors() const {
        std::ifstream stream(_stderrFile, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }

  private:
    std::string _stderrFile;
    pid_t _pid = -1;
    int _stdin = -1;
    int _stdout = -1;
    std::string _output;
};

// Runs a shell command line to completion; true when it exits with status 0.
inline bool runCommand(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A loopback port that was free a moment ago: bound, read back, then released. Nobody listens
// on it until a test starts a server there.
inline int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Threads of this process. A thread just joined may linger in /proc for a moment, so a count
// expected to drop is read until it reaches `expected` or a few seconds pass.
inline size_t threadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

inline size_t threadCountSettled(size_t expected) {
    size_t count = threadCount();
    for (int i = 0; i < 300 && count > expected; ++i) {
        usleep(10000);
        count = threadCount();
    }
    return count;
}

// The count to compare with later, taken after one thread has come and gone: a sanitizer runtime
// starts a helper thread of its own with the first thread the process makes.
inline size_t threadCountBaseline() {
    const size_t before = threadCount();
    std::thread([] {}).join();
    size_t count = threadCount();
    for (int i = 0; i < 50 && count > before; ++i) {
        usleep(10000);  // the joined thread may linger a moment; a helper stays
        count = threadCount();
    }
    return count;
}

}  // namespace qvtest
