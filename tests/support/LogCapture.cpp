#include "LogCapture.h"

#include <iostream>

namespace qvtest {

LogCapture::LogCapture() : _previous(std::cout.rdbuf(&_buffer)) {}

LogCapture::~LogCapture() {
    std::cout.rdbuf(_previous);
}

std::string LogCapture::LockedBuffer::text() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _text;
}

LogCapture::LockedBuffer::int_type LogCapture::LockedBuffer::overflow(int_type c) {
    if (c != traits_type::eof()) {
        std::lock_guard<std::mutex> lock(_mutex);
        _text.push_back(static_cast<char>(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize LogCapture::LockedBuffer::xsputn(const char* s, std::streamsize n) {
    std::lock_guard<std::mutex> lock(_mutex);
    _text.append(s, static_cast<size_t>(n));
    return n;
}

}  // namespace qvtest
