/*
 * Routes std::cout through this stream buffer so every character reaches overflow, which gathers
 * it into a line; endLine reduces each finished line to its kind, counts it, and passes only the
 * first line of each kind on to the buffer std::cout had before. The destructor hands on a last
 * line without a newline before giving that buffer back, and summary then reports the kinds seen
 * more than once.
 */
#include "LogSummary.h"

#include <iostream>

namespace QuorvelOmniverseConnector {

namespace {

// "[date time][LEVEL][function:line] text" -> "LEVEL: text"; other lines as they are.
std::string kindOf(const std::string& line) {
    if (line.empty() || line[0] != '[') {
        return line;
    }
    // Example: "[d t][WARN][f:3] x" finds "][" at 4, then at 10, then "] " at 15, giving "WARN"
    // plus ": x", so "WARN: x".
    const size_t date = line.find("][");
    const size_t level = date == std::string::npos ? date : line.find("][", date + 2);
    const size_t source = level == std::string::npos ? level : line.find("] ", level + 2);
    if (source == std::string::npos) {
        return line;
    }
    return line.substr(date + 2, level - date - 2) + ": " + line.substr(source + 2);
}

// The text as printable ASCII: log lines may carry names from the capture.
std::string printable(const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

}  // namespace

// rdbuf(this) installs this buffer and returns the previous one, which is kept so shown lines can
// go to it and the destructor can restore it.
LogSummary::LogSummary() : _shown(std::cout.rdbuf(this)) {}

LogSummary::~LogSummary() {
    if (!_line.empty()) {
        endLine();
    }
    std::cout.rdbuf(_shown);
}

LogSummary::int_type LogSummary::overflow(int_type c) {
    // EOF is not a character to store; not_eof reports success so the stream stays good.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char character = traits_type::to_char_type(c);
    if (character == '\n') {
        endLine();
    } else if (_line.size() < kMaxLine) {
        _line += character;
    }
    return c;
}

void LogSummary::endLine() {
    std::string line;
    line.swap(_line);
    if (line.empty()) {
        return;  // the blank line a log line ending in its own endl leaves
    }
    const std::string kind = kindOf(line);
    auto found = _counts.find(kind);
    if (found == _counts.end()) {
        // Once kMaxKinds kinds are held, new kinds are only counted, never stored or shown.
        if (_counts.size() >= kMaxKinds) {
            ++_otherLines;
            return;
        }
        _counts.emplace(kind, 1);
        line = printable(line) + '\n';
        // Written to the saved buffer directly, since writing to std::cout would come back into
        // this buffer.
        _shown->sputn(line.data(), static_cast<std::streamsize>(line.size()));
        _shown->pubsync();
        return;
    }
    ++found->second;
}

void LogSummary::summary(std::ostream& out) const {
    for (const auto& [kind, count] : _counts) {
        // A kind seen once was already shown in full when it came.
        if (count > 1) {
            out << "quorvel-bake: " << count << " times: " << printable(kind) << "\n";
        }
    }
    if (_otherLines > 0) {
        out << "quorvel-bake: " << _otherLines << " more log lines of other kinds not shown\n";
    }
}

}  // namespace QuorvelOmniverseConnector
