/*
 * Captures output in two ways. One swaps std::cout's stream buffer for a string guarded by a
 * mutex. The other points file descriptor 1 or 2 at a scratch file through dup and dup2. stop
 * undoes both redirections but keeps the buffer and the scratch files, so the text stays readable
 * until destruction. parse splits log text into records by matching the stamp, level and
 * function:line head, and it appends the lines that follow a head to that record's message.
 */
#include "LogCapture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "TestUtilities.h"

namespace qvtest {

class LogCapture::DescriptorCapture {
  public:
    explicit DescriptorCapture(int descriptor) : _descriptor(descriptor) {
        // mkstemp rewrites the XXXXXX in place, so path then holds the real file name.
        char path[] = "/tmp/qv_capture_XXXXXX";
        _file = mkstemp(path);
        if (_file < 0) {
            throw std::runtime_error("cannot make a file to capture descriptor " +
                                     std::to_string(descriptor) + " in");
        }
        _path = path;
        // Flushing first sends output buffered before the switch to the real descriptor, not into
        // the capture file.
        flushAll();
        _saved = dup(descriptor);
        if (_saved < 0 || dup2(_file, descriptor) < 0) {
            // release restores the descriptor only if dup had succeeded.
            release();
            ::close(_file);
            std::remove(_path.c_str());
            throw std::runtime_error("cannot redirect descriptor " + std::to_string(descriptor));
        }
    }
    ~DescriptorCapture() {
        release();
        ::close(_file);
        std::remove(_path.c_str());
    }
    DescriptorCapture(const DescriptorCapture&) = delete;
    DescriptorCapture& operator=(const DescriptorCapture&) = delete;

    // This restores the original descriptor. _file stays open and the file stays on disk until
    // destruction, so text() still works after release.
    void release() {
        if (_saved >= 0) {
            flushAll();
            dup2(_saved, _descriptor);
            ::close(_saved);
            _saved = -1;
        }
    }

    std::string text() {
        // Flushing is done only while redirected. After release, a flush would write pending
        // output to the real descriptor, not the file.
        if (_saved >= 0) {
            flushAll();
        }
        return readFile(_path);
    }

  private:
    // Whatever the streams still buffer belongs to the side of the switch it was written on.
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
    }

    int _descriptor;
    int _file = -1;
    int _saved = -1;
    std::string _path;
};

LogCapture::LogCapture(unsigned streams) {
    // kStandardOutput wins over kLog because of the else-if: once descriptor 1 is captured,
    // std::cout output reaches the file anyway.
    if (streams & kStandardOutput) {
        _stdout = std::make_unique<DescriptorCapture>(STDOUT_FILENO);
    } else if (streams & kLog) {
        // rdbuf returns the buffer it replaces, and stop puts that buffer back.
        _previous = std::cout.rdbuf(&_buffer);
    }
    if (streams & kStandardError) {
        _stderr = std::make_unique<DescriptorCapture>(STDERR_FILENO);
    }
}

LogCapture::~LogCapture() {
    stop();
}

void LogCapture::stop() {
    if (_previous != nullptr) {
        std::cout.rdbuf(_previous);
        _previous = nullptr;
    }
    if (_stdout) {
        _stdout->release();
    }
    if (_stderr) {
        _stderr->release();
    }
}

std::string LogCapture::log() {
    return _stdout ? _stdout->text() : _buffer.text();
}

std::string LogCapture::errors() {
    return _stderr ? _stderr->text() : std::string();
}

std::string LogCapture::text() {
    return log() + errors();
}

size_t LogCapture::occurrences(const std::string& text, const std::string& piece) {
    size_t found = 0;
    // Each search restarts one past the last hit, so overlapping hits count: "aaa" holds "aa"
    // twice. An empty piece matches at every position plus the end, so "ab" gives 3.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++found;
    }
    return found;
}

std::vector<LogCapture::Line> LogCapture::parse(const std::string& text) {
    // The groups are 1 level, 2 function (no colon or bracket), 3 line number and 4 message. One
    // space after the head is optional and is dropped.
    static const std::regex head(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\[([^\]]*)\]\[([^\]:]*):(\d+)\] ?(.*))");
    std::vector<Line> result;
    std::istringstream stream(text);
    std::string line;
    std::smatch match;
    while (std::getline(stream, line)) {
        if (std::regex_match(line, match, head)) {
            result.push_back({match[1], match[2], std::stoi(match[3]), match[4]});
        } else if (!result.empty()) {
            result.back().message += "\n" + line;
        }
    }
    return result;
}

std::vector<LogCapture::Line> LogCapture::lines() {
    return parse(log());
}

std::vector<LogCapture::Line> LogCapture::linesWith(const std::string& level,
                                                    const std::string& piece,
                                                    const std::string& function) {
    std::vector<Line> result;
    // lines() returns a temporary that lives for the whole loop, so its records can be moved out.
    for (Line& line : lines()) {
        if ((level.empty() || line.level == level) &&
            (function.empty() || line.function == function) &&
            line.message.find(piece) != std::string::npos) {
            result.push_back(std::move(line));
        }
    }
    return result;
}

std::vector<std::string> LogCapture::messagesIn(const std::string& text, const std::string& level,
                                                const std::string& function) {
    std::vector<std::string> result;
    for (const Line& line : parse(text)) {
        if (line.level == level && line.function == function) {
            // Only the text up to the first newline is kept, so a multi-line message gives one
            // entry.
            result.push_back(line.message.substr(0, line.message.find('\n')));
        }
    }
    return result;
}

std::string LogCapture::LockedBuffer::text() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _text;
}

// LockedBuffer sets no put area, so every character written reaches overflow or xsputn, and both
// take the mutex.
LogCapture::LockedBuffer::int_type LogCapture::LockedBuffer::overflow(int_type c) {
    if (c != traits_type::eof()) {
        std::lock_guard<std::mutex> lock(_mutex);
        _text.push_back(static_cast<char>(c));
    }
    // not_eof makes an eof argument report success, not failure.
    return traits_type::not_eof(c);
}

std::streamsize LogCapture::LockedBuffer::xsputn(const char* s, std::streamsize n) {
    std::lock_guard<std::mutex> lock(_mutex);
    _text.append(s, static_cast<size_t>(n));
    return n;
}

}  // namespace qvtest
