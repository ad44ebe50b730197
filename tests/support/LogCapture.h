// LogCapture: collects everything written to std::cout while it lives (the connector's log lines).
// Any number of writing threads; the text is read from the test thread. Never fails.
#pragma once

#include <iosfwd>
#include <mutex>
#include <streambuf>
#include <string>

namespace qvtest {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() { return _buffer.text(); }
    bool contains(const std::string& piece) { return text().find(piece) != std::string::npos; }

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

    LockedBuffer _buffer;
    std::streambuf* _previous;
};

}  // namespace qvtest
