/*
 * Test-side helpers that poll until a condition holds, read files, fill server configuration
 * templates from tests/support/servers, run shell commands, pick a loopback port and count this
 * process's threads through /proc.
 */
#include "TestUtilities.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace qvtest {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Asks once more at the deadline, so a condition that became true during the last
            // sleep still counts as met.
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path serverFile(const std::string& name) {
    return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "support" / "servers" / name;
}

std::string serverConfig(const std::string& name, const std::string& dir, const std::string& port) {
    std::string text = readFile(serverFile(name));
    for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"@DIR@", dir},
                                             std::pair<std::string, std::string>{"@PORT@", port}}) {
        // Each search resumes after the inserted value, so a value that itself contains the
        // placeholder is not replaced again: "@DIR@/x" with dir "/a/@DIR@" becomes "/a/@DIR@/x".
        for (size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

bool runCommand(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    // -1 means the shell could not be run; WIFEXITED is false when the command was ended by a
    // signal, and both count as failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding with port 0 lets the kernel choose a port; getsockname reads the choice back before
    // the socket is closed.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

size_t threadCount() {
    size_t count = 0;
    // Each entry of /proc/self/task is one thread of this process.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

size_t threadCountSettled(size_t expected) {
    size_t count = threadCount();
    // At most 300 polls 10 ms apart, about 3 s; stops early once the count is at or below
    // `expected`.
    for (int i = 0; i < 300 && count > expected; ++i) {
        usleep(10000);
        count = threadCount();
    }
    return count;
}

size_t threadCountBaseline() {
    const size_t before = threadCount();
    std::thread([] {}).join();
    size_t count = threadCount();
    // At most 50 polls, about half a second. The count does not have to return to `before`,
    // because a helper thread that starts with the first new thread stays in it.
    for (int i = 0; i < 50 && count > before; ++i) {
        usleep(10000);  // the joined thread may linger a moment; a helper stays
        count = threadCount();
    }
    return count;
}

}  // namespace qvtest
