// CaptureReader: reads a capture file (see CaptureFormat) frame by frame, plain or gzip. One
// thread; failures are false + error(); a cut-off last line is reported through truncated().
#pragma once

#include <quorvel/connector/HttpExchange.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QuorvelOmniverseConnector {

class CaptureReader {
  public:
    struct Frame {
        double seconds = 0.0;  // receive time, since the capture started
        int64_t id = 0;
        bool fullFrame = false;
        std::string document;  // the frame document as received
    };

    // The longest line read: a frame document as large as the connector accepts, and its record.
    static constexpr size_t kMaxLineBytes = HttpExchange::kBodyLimit + 4096;

    explicit CaptureReader(std::string path);
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // Opens the file and reads the header line. False when the file cannot be read or does not
    // start with a header of this format and version.
    bool open();
    // The next frame; false at the end. The end is either the end of the file, or a line that
    // is not a frame record: truncated() then tells whether it was the last line of the file
    // (a writer that was killed) and error() says what was wrong with it. A line longer than
    // kMaxLineBytes or with a time that is not a finite number also ends the frames.
    bool next(Frame& frame);

    const std::string& sceneParams() const { return _sceneParams; }
    const std::string& source() const { return _source; }
    const std::string& path() const { return _path; }
    // How far reading has got, in bytes of the file (compressed bytes for a gzip file).
    uint64_t fileOffset() const;
    // The 1-based line number of the last line read.
    uint64_t lineNumber() const { return _lineNumber; }
    bool truncated() const { return _truncated; }
    const std::string& error() const { return _error; }

  private:
    // One line without its newline; false at the end of the data, or when the line is longer
    // than kMaxLineBytes (_tooLong). `complete` is false when the data ended before a newline
    // (or the compressed stream was cut).
    bool readLine(std::string& line, bool& complete);
    // Reads the next piece of the file into _buffer; false at its end.
    bool fill();
    bool fail(const std::string& what);

    std::string _path;
    void* _file = nullptr;  // gzFile; reads plain files unchanged
    std::vector<char> _buffer;
    size_t _begin = 0;
    size_t _end = 0;
    std::string _line;
    std::string _sceneParams;
    std::string _source;
    uint64_t _lineNumber = 0;
    bool _truncated = false;
    bool _ended = false;
    bool _tooLong = false;
    std::string _error;
};

}  // namespace QuorvelOmniverseConnector
