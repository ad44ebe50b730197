// LogSummary: while it lives, the connector's log lines (standard output) are counted instead of
// repeated: the first of each kind is shown, the rest only in summary(). One thread (the bake's,
// which is the only one logging); it reports nothing itself and its memory stays bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>

namespace QuorvelOmniverseConnector {

class LogSummary : public std::streambuf {
  public:
    // Takes std::cout's place; shown lines go to the stream std::cout had.
    LogSummary();
    // Gives std::cout its own buffer back.
    ~LogSummary() override;
    LogSummary(const LogSummary&) = delete;
    LogSummary& operator=(const LogSummary&) = delete;

    // One line per kind of log line seen more than once: how often, and its text.
    void summary(std::ostream& out) const;

  protected:
    int_type overflow(int_type c) override;

  private:
    void endLine();

    static constexpr size_t kMaxKinds = 1000;
    static constexpr size_t kMaxLine = 2000;

    std::streambuf* _shown;
    std::string _line;
    std::map<std::string, uint64_t> _counts;  // by text without its time and source prefix
    uint64_t _otherLines = 0;                 // of kinds beyond kMaxKinds
};

}  // namespace QuorvelOmniverseConnector
