// TempDir: a scratch folder under /tmp, removed with everything in it when the object goes.
// Test thread only; failing to make the folder or to write a file throws std::runtime_error.
#pragma once

#include <filesystem>
#include <string>

namespace qvtest {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::string file(const std::string& name) const { return (_path / name).string(); }
    void write(const std::string& name, const std::string& content) const;

  private:
    std::filesystem::path _path;
};

}  // namespace qvtest
