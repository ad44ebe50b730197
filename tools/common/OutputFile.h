// OutputFile: the file a tool writes, made safely: checked before any work, written through an
// exclusively created NAME.partial and renamed over NAME at the end. One thread; failures are
// false + error(); a partial file not committed is removed by discard() or the destructor.
#pragma once

#include <string>

namespace QuorvelOmniverseConnector {

class OutputFile {
  public:
    // `force`: an existing regular file at `path` may be replaced.
    OutputFile(std::string path, bool force);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Before any work: the folder exists and is writable, `path` is not `inputPath` (also
    // through links), not something other than a regular file, and replaced only with `force`;
    // no NAME.partial is there.
    bool check(const std::string& inputPath = "");
    // Creates NAME.partial exclusively, never through a link planted there. Its descriptor then
    // belongs to the caller (release()), who closes it before commit().
    bool create();
    int release();
    // Renames NAME.partial to NAME, after checking NAME once more.
    bool commit();
    // Removes NAME.partial if this object created it and it was not committed.
    void discard();
    // Leaves NAME.partial in place (what it holds is worth more than a clean folder).
    void keep() { _created = false; }
    // The partial file's name, made once: safe to use from a signal handler.
    const char* partialPath() const { return _partial.c_str(); }
    const std::string& path() const { return _path; }
    const std::string& error() const { return _error; }

  private:
    bool checkTarget();
    bool partialExists();
    bool fail(const std::string& what);

    std::string _path;
    std::string _partial;
    bool _force;
    int _fd = -1;
    bool _created = false;
    std::string _error;
};

}  // namespace QuorvelOmniverseConnector
