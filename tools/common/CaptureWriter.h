// CaptureWriter: writes a capture file (see CaptureFormat) through a temporary name, one flushed
// line per frame, renamed to its final name on close. One thread; failures are false + error().
#pragma once

#include "OutputFile.h"

#include <cstdint>
#include <string>

namespace QuorvelOmniverseConnector {

class CaptureWriter {
  public:
    // Gzip-compressed when `path` ends in ".gz". Nothing is opened yet. An existing regular
    // file at `path` is replaced only with `force`.
    explicit CaptureWriter(std::string path, bool force = false);
    // Closes (and so completes) a capture that is still open.
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Checks the output before any work is done (see OutputFile::check).
    bool check();
    // Creates the temporary file (exclusively) and writes the header line. `sceneParams` must be a
    // JSON document; it is stored compacted onto the line. On failure no file is left.
    bool open(const std::string& source, const std::string& sceneParams);
    // Appends one frame line and flushes it. `document` must be a JSON document.
    bool writeFrame(double seconds, int64_t id, bool fullFrame, const std::string& document);
    // Flushes, closes and renames the file to its final name. False (the temporary file left in
    // place) when any of that fails. A second call does nothing.
    bool close();
    // Closes and removes the temporary file: nothing is written (a capture that saw no frame).
    void discard();

    const std::string& path() const { return _path; }
    std::string partialPath() const;
    // Bytes on disk so far (compressed bytes for a gzip file), and before compression.
    uint64_t fileBytes() const { return _fileBytes; }
    uint64_t rawBytes() const { return _rawBytes; }
    uint64_t frames() const { return _frames; }
    const std::string& error() const { return _error; }

  private:
    bool writeLine(const std::string& line);
    bool fail(const std::string& what);

    std::string _path;
    OutputFile _output;
    bool _gzip;
    void* _file = nullptr;  // gzFile; zlib writes plain files too ("T" mode)
    std::string _line;      // reused for every frame: the capture's memory stays flat
    uint64_t _fileBytes = 0;
    uint64_t _rawBytes = 0;
    uint64_t _frames = 0;
    std::string _error;
};

}  // namespace QuorvelOmniverseConnector
