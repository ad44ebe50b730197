/*
 * Keeps the journal's events behind one mutex, and taking swaps the whole list out under the lock,
 * so each event is returned once. The session script is one function-local static.
 */
#include "TestJournal.h"
#include "TestSessionScript.h"

#include <mutex>

namespace carbtest {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_events;

}  // namespace

void journalAppend(const std::string& event) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back(event);
}

std::vector<std::string> journalTake() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> events;
    events.swap(g_events);
    return events;
}

SessionScript& sessionScript() {
    static SessionScript script;
    return script;
}

}  // namespace carbtest
