/*
 * Writes a capture through an OutputFile, whose partial name holds the data until the end. open()
 * creates that file exclusively, hands its descriptor to zlib and writes the header line.
 * writeFrame() then builds each frame line in one reused string, and writeLine() writes and
 * flushes it. close() finishes the zlib stream and commits the rename; when either step fails, it
 * keeps the partial file instead. Because zlib writes both compressed and plain ("T") output, only
 * the mode chosen in open() depends on _gzip.
 */
#include "CaptureWriter.h"

#include "CaptureFormat.h"

#include <zlib.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace QuorvelOmniverseConnector {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The document as one line of JSON: unchanged when it already is one (the usual case, and the
// cheap one: frames are megabytes), re-serialized compactly otherwise. False when not JSON.
bool asOneLine(const std::string& document, std::string& out) {
    // An empty or all-whitespace document counts as not JSON.
    size_t begin = document.find_first_not_of(" \t\r\n");
    size_t end = document.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return false;
    }
    const std::string_view trimmed(document.data() + begin, end - begin + 1);
    // Text with no CR or LF inside is appended as it is, without parsing, after surrounding
    // whitespace is trimmed: "{\"a\":1}\n" goes in as {"a":1}. Multi-line text is parsed and
    // serialized compactly onto one line.
    if (trimmed.find_first_of("\r\n") == std::string_view::npos) {
        out.append(trimmed);
        return true;
    }
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(trimmed, ec);
    if (ec) {
        return false;
    }
    out += boost::json::serialize(value);
    return true;
}

std::string localTimeText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // This gives ISO-style local time with a numeric UTC offset; localtime_r fills the caller's
    // struct rather than shared storage.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

}  // namespace

CaptureWriter::CaptureWriter(std::string path, bool force)
    : _path(std::move(path)), _output(_path, force), _gzip(endsWith(_path, ".gz")) {}

CaptureWriter::~CaptureWriter() {
    close();
}

std::string CaptureWriter::partialPath() const {
    return _output.partialPath();
}

bool CaptureWriter::check() {
    // fail() runs only when the check fails, and it copies the OutputFile's message into this
    // object's error.
    return _output.check() || fail(_output.error());
}

bool CaptureWriter::fail(const std::string& what) {
    _error = what;
    return false;
}

bool CaptureWriter::open(const std::string& source, const std::string& sceneParams) {
    if (_file) {
        return fail("capture " + _path + " is already open");
    }
    if (_path.empty()) {
        return fail("the capture file name is empty");
    }
    if (!_output.create()) {
        return fail(_output.error());
    }
    // "T": no compression at all, zlib then writes the bytes as they are.
    const int fd = _output.release();
    // After release() the descriptor belongs to zlib, and gzclose will close it. "wb6" means
    // compression level 6.
    _file = gzdopen(fd, _gzip ? "wb6" : "wbT");
    if (!_file) {
        ::close(fd);
        _output.discard();
        return fail("cannot write " + partialPath() + ": " + std::strerror(errno));
    }
    boost::json::object header;
    header["format"] = CaptureFormat::kName;
    header["version"] = CaptureFormat::kVersion;
    header["source"] = source;
    header["started"] = localTimeText();
    std::string line = boost::json::serialize(header);
    // The serialized object ends in '}'. Dropping it lets sceneParams be appended as text as its
    // last member before "}\n" closes the line again.
    line.pop_back();  // the closing brace: the scene parameters go in as they are
    line += ",\"sceneParams\":";
    if (!asOneLine(sceneParams, line)) {
        discard();
        return fail("the scene parameters are not a JSON document");
    }
    line += "}\n";
    if (!writeLine(line)) {
        discard();
        return false;
    }
    return true;
}

bool CaptureWriter::writeFrame(double seconds, int64_t id, bool fullFrame,
                               const std::string& document) {
    if (!_file) {
        return fail("capture " + _path + " is not open");
    }
    char head[128];
    // The members are written in the order t, id, fullFrame, frame, with frame last, which is the
    // layout the reader copies without reparsing. The time keeps six decimals.
    std::snprintf(head, sizeof head, "{\"t\":%.6f,\"id\":%lld,\"fullFrame\":%s,\"frame\":", seconds,
                  static_cast<long long>(id), fullFrame ? "true" : "false");
    _line.assign(head);
    if (!asOneLine(document, _line)) {
        // On a bad document nothing is written, the capture stays open and the frame count is
        // unchanged.
        return fail("frame " + std::to_string(id) + " is not a JSON document");
    }
    _line += "}\n";
    if (!writeLine(_line)) {
        return false;
    }
    ++_frames;
    return true;
}

bool CaptureWriter::writeLine(const std::string& line) {
    gzFile file = static_cast<gzFile>(_file);
    size_t done = 0;
    while (done < line.size()) {
        // gzwrite takes an unsigned count: large frames go in pieces.
        const unsigned piece =
            static_cast<unsigned>(std::min<size_t>(line.size() - done, 1u << 30));
        const int written = gzwrite(file, line.data() + done, piece);
        if (written <= 0) {
            int code = 0;
            return fail("cannot write " + partialPath() + ": " + gzerror(file, &code));
        }
        done += static_cast<size_t>(written);
    }
    // Whole lines reach the disk, so a killed capture loses at most the line being written.
    if (gzflush(file, Z_SYNC_FLUSH) != Z_OK) {
        int code = 0;
        return fail("cannot flush " + partialPath() + ": " + gzerror(file, &code));
    }
    // The counters move only after the line is fully written and flushed.
    _rawBytes += line.size();
    // A negative offset means an error, and the last good value is kept.
    const z_off_t offset = gzoffset(file);
    if (offset >= 0) {
        _fileBytes = static_cast<uint64_t>(offset);
    }
    return true;
}

void CaptureWriter::discard() {
    if (_file) {
        gzclose(static_cast<gzFile>(_file));
        _file = nullptr;
    }
    _output.discard();
}

// A second call, or a capture never opened, reports whether any earlier step recorded an error.
bool CaptureWriter::close() {
    if (!_file) {
        return _error.empty();
    }
    gzFile file = static_cast<gzFile>(_file);
    // _file is cleared before gzclose, so a failed close is never attempted a second time.
    _file = nullptr;
    const int closed = gzclose(file);
    if (closed != Z_OK) {
        // keep() stops the OutputFile from unlinking the file later, so the frames already flushed
        // stay on disk.
        _output.keep();
        return fail("cannot complete " + partialPath() + " (zlib error " + std::to_string(closed) +
                    ")");
    }
    if (!_output.commit()) {
        _output.keep();  // the frames stay readable under the temporary name
        return fail(_output.error() + "; the capture is kept in " + partialPath());
    }
    return true;
}

}  // namespace QuorvelOmniverseConnector
