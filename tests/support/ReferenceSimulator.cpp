/*
 * Runs the simulator script under python3 as a ChildProcess in a temporary directory and learns
 * its port from the "listening on" line it prints. It reads back the request log the script writes
 * into that directory. restart keeps the directory and the port. pause and resume stop and
 * continue the process with signals, without ending it.
 */
#include "ReferenceSimulator.h"

#include <signal.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "TestUtilities.h"

namespace qvtest {

ReferenceSimulator::ReferenceSimulator(std::vector<std::string> extraArgs, std::string password,
                                       int port)
    : _password(std::move(password)) {
    start(std::move(extraArgs), port);
}

void ReferenceSimulator::start(std::vector<std::string> extraArgs, int port) {
    // Each option comes as a flag followed by its value. The request log and the stderr file live
    // in _dir, which outlives any one process.
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/tools/simulator/simulator.py",
        "--port",           std::to_string(port),
        "--password",       _password,
        "--request-log",    _dir.file("requests.log")};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    _process =
        std::make_unique<ChildProcess>(argv, _dir.path().string(), _dir.file("simulator.stderr"));
    // std::stoi throws if the text after the last colon does not start with a number.
    _port = std::stoi(_process->waitForPort("listening on "));
}

void ReferenceSimulator::stop() {
    if (_process) {
        _process->stop();
    }
}

void ReferenceSimulator::restart(std::vector<std::string> extraArgs) {
    stop();
    // _port holds the port actually chosen, so a simulator first started with port 0 comes back on
    // the same port number.
    start(std::move(extraArgs), _port);
}

void ReferenceSimulator::pause() {
    // SIGSTOP cannot be caught or ignored, so the process halts until SIGCONT.
    kill(_process->pid(), SIGSTOP);
}

void ReferenceSimulator::resume() {
    kill(_process->pid(), SIGCONT);
}

std::string ReferenceSimulator::errors() const {
    return _process ? _process->errors() : std::string();
}

std::vector<ReferenceSimulator::Request> ReferenceSimulator::requests() const {
    // Each entry: the request line, its header fields, then an empty line.
    std::vector<Request> entries;
    std::istringstream lines(readFile(_dir.path() / "requests.log"));
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        // A blank line closes the current entry. The next non-blank line opens a new one as its
        // request line.
        if (line.empty()) {
            inEntry = false;
        } else if (!inEntry) {
            entries.push_back({line, {}});
            inEntry = true;
        } else {
            entries.back().fields.push_back(line);
        }
    }
    return entries;
}

std::vector<std::string> ReferenceSimulator::targets() const {
    std::vector<std::string> result;
    for (const Request& request : requests()) {
        const auto first = request.line.find(' ');
        const auto last = request.line.rfind(' ');
        // The target lies between the first and last spaces: "GET /a?x=1 HTTP/1.1" gives "/a?x=1".
        // A line with fewer than two spaces gives no target.
        if (first != std::string::npos && last > first) {
            result.push_back(request.line.substr(first + 1, last - first - 1));
        }
    }
    return result;
}

std::vector<std::string> ReferenceSimulator::targetsOf(const std::string& path) const {
    std::vector<std::string> result;
    for (const std::string& target : targets()) {
        // With no '?', find returns npos and substr keeps the whole target.
        if (target.substr(0, target.find('?')) == path) {
            result.push_back(target);
        }
    }
    return result;
}

}  // namespace qvtest
