// LogCapture: the connector's log (std::cout) for a scope, and on request the standard output or
// error files (USD's diagnostics), read back as text or as lines of level, function and message.
// Threads may log meanwhile; made and read on the test thread. A failed redirection throws.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace qvtest {

class LogCapture {
  public:
    // What is captured; flags, combined with |.
    enum Streams : unsigned {
        // std::cout: the connector's log. gtest's own output, printed by stdio, still shows.
        kLog = 1,
        // The process's standard output file (descriptor 1): std::cout and stdio alike, gtest's
        // output included, so only for a short block. Takes the place of kLog.
        kStandardOutput = 2,
        // The process's standard error file (descriptor 2): what USD and the platform report.
        kStandardError = 4,
    };

    // One log line: "[stamp][LEVEL][function:line] message". A message that holds newlines
    // goes on until the next line that starts like a log line.
    struct Line {
        std::string level;
        std::string function;
        int line = 0;
        std::string message;
    };

    explicit LogCapture(unsigned streams = kLog);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Ends the capture early; what was captured stays readable. Idempotent.
    void stop();

    // Everything captured so far: the log (or standard output), then the standard error.
    std::string text();
    // The log (or standard output) alone, and the standard error alone.
    std::string log();
    std::string errors();

    bool contains(const std::string& piece) { return text().find(piece) != std::string::npos; }
    // How often `piece` occurs in text(), and in any text.
    size_t count(const std::string& piece) { return occurrences(text(), piece); }
    static size_t occurrences(const std::string& text, const std::string& piece);

    // The log lines, in order; text that does not start like a log line before the first one
    // (a bare status code, say) is left out.
    std::vector<Line> lines();
    // The lines of `level` ("ERROR", "INFO"; "" for any) whose message contains `piece`, and of
    // `function` when it is not empty.
    std::vector<Line> linesWith(const std::string& level, const std::string& piece,
                                const std::string& function = "");
    size_t countLines(const std::string& level, const std::string& piece) {
        return linesWith(level, piece).size();
    }
    // The first line of each message of `level` that `function` logged, as a reader of the log
    // sees them one per line; in the log, and in a text in the log's format.
    std::vector<std::string> messagesOf(const std::string& level, const std::string& function) {
        return messagesIn(log(), level, function);
    }
    static std::vector<std::string> messagesIn(const std::string& text, const std::string& level,
                                               const std::string& function);

    // Parses a text in the log's format.
    static std::vector<Line> parse(const std::string& text);

  private:
    class LockedBuffer : public std::streambuf {
      public:
        std::string text();

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

      private:
        std::mutex _mutex;
        std::string _text;
    };

    // A standard file descriptor sent to a scratch file until release().
    class DescriptorCapture;

    LockedBuffer _buffer;
    std::streambuf* _previous = nullptr;
    std::unique_ptr<DescriptorCapture> _stdout;
    std::unique_ptr<DescriptorCapture> _stderr;
};

}  // namespace qvtest
