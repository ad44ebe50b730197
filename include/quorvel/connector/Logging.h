// SimpleLogger: builds one diagnostic line and writes it to standard output when destroyed.
// Use it as a temporary through QV_LOG from any thread; it never throws and reports nothing.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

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
        _stream << value;
        return *this;
    }

    // Any manipulator (std::endl included) only adds a newline; the destructor emits the line.
    SimpleLogger& operator<<(std::ostream& (*)(std::ostream&)) {
        _stream << '\n';
        return *this;
    }

  private:
    std::ostringstream _stream;
};

}  // namespace QuorvelOmniverseConnector

// Supplies the calling function's own name and the source line.
#define QV_LOG(level) ::QuorvelOmniverseConnector::SimpleLogger((level), __func__, __LINE__)
