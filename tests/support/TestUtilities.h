// Small helpers shared by the tests and benchmarks: bounded waiting, files, ports and thread
// counts. Test thread only; they report failure by their result.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace qvtest {

// Polls `done` every 10 ms until it holds or `limit` has passed; returns its last answer.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

// The whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// A file of tests/support/servers: the servers other than the reference simulator that tests
// and benchmarks start, and their configuration templates.
std::filesystem::path serverFile(const std::string& name);
// A configuration template of tests/support/servers with every "@DIR@" replaced by `dir` and
// every "@PORT@" by `port`; "" when it cannot be read.
std::string serverConfig(const std::string& name, const std::string& dir, const std::string& port);

// Runs a shell command line to completion; true when it exits with status 0.
bool runCommand(const std::string& commandLine);

// A loopback port that was free a moment ago: bound, read back, then released.
int freeLoopbackPort();

// Threads of this process. A thread just joined may linger in /proc for a moment, so a count
// expected to drop is read until it reaches `expected` or a few seconds pass.
size_t threadCount();
size_t threadCountSettled(size_t expected);
// The count to compare with later, taken after one thread has come and gone: a sanitizer runtime
// starts a helper thread of its own with the first thread the process makes.
size_t threadCountBaseline();

}  // namespace qvtest
