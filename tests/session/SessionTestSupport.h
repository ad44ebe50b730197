// Test support for session tests: the reference simulator as a child process, its request log,
// and a capture of the connector's log lines. Test thread only; failures throw std::runtime_error.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace session_test {

// Polls `done` every 10 ms until it holds or `limit` has passed; returns its last answer.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The reference simulator on 127.0.0.1, started with a request log; stopped when destroyed.
class Simulator {
  public:
    explicit Simulator(std::vector<std::string> extraArgs = {}, std::string password = "secret",
                       int port = 0)
        : _password(std::move(password)) {
        char pattern[] = "/tmp/qv-session-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        _dir = pattern;
        start(std::move(extraArgs), port);
    }
    ~Simulator() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(_dir, ignored);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts the simulator again (after stop) on the port it had, with the same request log.
    void restart(std::vector<std::string> extraArgs = {}) { start(std::move(extraArgs), _port); }

    void stop() {
        if (_pid <= 0) {
            return;
        }
        kill(_pid, SIGTERM);
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(_pid, &status, WNOHANG) == _pid; },
                                   std::chrono::seconds(5));
        if (!ended) {
            kill(_pid, SIGKILL);
            waitpid(_pid, &status, 0);
        }
        _pid = -1;
    }

    // Freezes or thaws the whole process: a server that accepts and never answers.
    void pause() { kill(_pid, SIGSTOP); }
    void resume() { kill(_pid, SIGCONT); }

    int port() const { return _port; }
    const std::string& password() const { return _password; }
    std::string logText() const { return readFile(_dir / "requests.log"); }
    std::string output() const { return readFile(_dir / "stdout.txt"); }

    // Request targets in arrival order, from the request lines of the log.
    std::vector<std::string> targets() const {
        std::vector<std::string> result;
        std::istringstream lines(logText());
        std::string line;
        bool atEntryStart = true;
        while (std::getline(lines, line)) {
            if (line.empty()) {
                atEntryStart = true;
                continue;
            }
            if (atEntryStart) {
                const auto first = line.find(' ');
                const auto last = line.rfind(' ');
                if (first != std::string::npos && last > first) {
                    result.push_back(line.substr(first + 1, last - first - 1));
                }
                atEntryStart = false;
            }
        }
        return result;
    }

    // Targets whose path (without the query) is `path`.
    std::vector<std::string> targetsOf(const std::string& path) const {
        std::vector<std::string> result;
        for (const std::string& target : targets()) {
            if (target.substr(0, target.find('?')) == path) {
                result.push_back(target);
            }
        }
        return result;
    }

  private:
    void start(std::vector<std::string> extraArgs, int port) {
        const std::string script = std::string(QV_SOURCE_DIR) + "/tools/simulator/simulator.py";
        std::vector<std::string> args = {
            "/usr/bin/python3", script,    "--port",        std::to_string(port),
            "--password",       _password, "--request-log", (_dir / "requests.log").string()};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        const std::string out = (_dir / "stdout.txt").string();
        std::filesystem::remove(out);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);

        _pid = fork();
        if (_pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (_pid == 0) {
            // Child: stdout and stderr into a file the parent polls for the listening line.
            // Only async-signal-safe calls here: the parent may have other threads.
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        const std::string marker = "listening on 127.0.0.1:";
        std::string text;
        const bool up = waitFor([&] {
            text = readFile(out);
            return text.find(marker) != std::string::npos && text.find('\n') != std::string::npos;
        });
        if (!up) {
            stop();
            throw std::runtime_error("simulator did not start: " + text);
        }
        _port = std::atoi(text.c_str() + text.find(marker) + marker.size());
    }

    std::filesystem::path _dir;
    std::string _password;
    pid_t _pid = -1;
    int _port = 0;
};

// Collects everything written to std::cout while it lives; safe for two writing threads.
class LogCapture {
  public:
    LogCapture() : _previous(std::cout.rdbuf(&_buffer)) {}
    ~LogCapture() { std::cout.rdbuf(_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() { return _buffer.text(); }
    bool contains(const std::string& piece) { return text().find(piece) != std::string::npos; }

  private:
    class LockedBuffer : public std::streambuf {
      public:
        std::string text() {
            std::lock_guard<std::mutex> lock(_mutex);
            return _text;
        }

      protected:
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) {
                std::lock_guard<std::mutex> lock(_mutex);
                _text.push_back(static_cast<char>(c));
            }
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard<std::mutex> lock(_mutex);
            _text.append(s, static_cast<size_t>(n));
            return n;
        }

      private:
        std::mutex _mutex;
        std::string _text;
    };

    LockedBuffer _buffer;
    std::streambuf* _previous;
};

}  // namespace session_test
