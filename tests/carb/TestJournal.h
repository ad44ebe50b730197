// A process-wide list of events shared by the host tests and their test plugins, so a test can
// see in which order the framework called a plugin. Any thread; never fails.
#pragma once

#include <string>
#include <vector>

namespace carbtest {

void journalAppend(const std::string& event);
// The events so far, emptying the list.
std::vector<std::string> journalTake();

}  // namespace carbtest
