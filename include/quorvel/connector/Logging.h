// SimpleLogger: builds one diagnostic line and writes it to standard output when destroyed.
// Use it as a temporary through QV_LOG from any thread; it never throws and reports nothing.
// Every text inserted is escaped: names and paths come from the simulator and from files, and a
// control character in them must not start a forged line or drive the terminal.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace QuorvelOmniverseConnector {

class SimpleLogger {
  public:
    SimpleLogger(const char* level, const char* func, uint32_t line) {
        std::string upper(level);
        for (char& c : upper) {
            if (std::isalpha(static_cast<unsigned char>(c)) &&
                std::islower(static_cast<unsigned char>(c))) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        const std::time_t now =
            std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        localtime_r(&now, &local);  // the fetch thread logs too: no shared static buffer
        _stream << '[' << std::put_time(&local, "%Y-%m-%d %X") << "][" << upper << "][" << func
                << ':' << line << "] ";
    }
    SimpleLogger(const SimpleLogger&) = delete;
    SimpleLogger& operator=(const SimpleLogger&) = delete;
    SimpleLogger(SimpleLogger&&) = delete;
    SimpleLogger& operator=(SimpleLogger&&) = delete;

    // One insertion, then endl: lines of the two threads never mix inside their text.
    ~SimpleLogger() { std::cout << _stream.str() << std::endl; }

    template <typename T>
    SimpleLogger& operator<<(const T& value) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            writeEscaped(std::string_view(value));
        } else if constexpr (std::is_same_v<T, char>) {
            writeEscaped(std::string_view(&value, 1));
        } else {
            _stream << value;
        }
        return *this;
    }

    // Any manipulator (std::endl included) only adds a newline; the destructor emits the line.
    SimpleLogger& operator<<(std::ostream& (*)(std::ostream&)) {
        _stream << '\n';
        return *this;
    }

  private:
    // Control characters (C0, DEL) as \xHH, a backslash as \\; everything else as it is.
    void writeEscaped(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != 0x7f && c != '\\') {
                continue;
            }
            _stream.write(text.data() + start, static_cast<std::streamsize>(i - start));
            if (c == '\\') {
                _stream << "\\\\";
            } else {
                const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
                _stream.write(escaped, sizeof escaped);
            }
            start = i + 1;
        }
        _stream.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
    }

    std::ostringstream _stream;
};

}  // namespace QuorvelOmniverseConnector

// Supplies the calling function's own name and the source line.
#define QV_LOG(level) ::QuorvelOmniverseConnector::SimpleLogger((level), __func__, __LINE__)
