/*
 * Makes a uniquely named scratch folder under the system temp directory, writes files into it, and
 * deletes the folder and its contents when the object is destroyed.
 */
#include "TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qvtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` then holds the created folder's
    // path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(_path, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream stream(_path / name, std::ios::binary);
    stream << content;
    if (!stream) {
        throw std::runtime_error("cannot write " + file(name));
    }
}

}  // namespace qvtest
