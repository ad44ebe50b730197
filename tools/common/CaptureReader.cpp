/*
 * Reads a capture file line by line through zlib, which also passes plain files through unchanged.
 * open() must succeed first: it reads and checks the header line, then next() turns each later
 * line into a Frame. fill() refills a fixed buffer and readLine() gathers bytes up to a newline
 * across refills. Both record what went wrong in flags (_truncated, _tooLong) that open() and
 * next() turn into messages. Once next() meets the end or a bad line, _ended stops all further
 * reading, so error() keeps the first message.
 */
#include "CaptureReader.h"

#include "CaptureFormat.h"

#include <zlib.h>
#include <boost/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace QuorvelOmniverseConnector {

namespace {

// Used both as the size of _buffer and as zlib's own buffer size set in open().
constexpr size_t kReadChunk = 1u << 16;
// The exact text the writer puts before the frame document, with no spaces; next() looks for it to
// copy the document's bytes instead of serializing the parsed value again.
const char* const kFrameKey = ",\"frame\":";

}  // namespace

// _begin and _end both start at zero, so the first readLine() call begins with fill().
CaptureReader::CaptureReader(std::string path) : _path(std::move(path)), _buffer(kReadChunk) {}

CaptureReader::~CaptureReader() {
    if (_file) {
        gzclose(static_cast<gzFile>(_file));
    }
}

uint64_t CaptureReader::fileOffset() const {
    // gzoffset gives the position in the underlying file; no file, or a negative error result,
    // reads as 0.
    const z_off_t offset = _file ? gzoffset(static_cast<gzFile>(_file)) : 0;
    return offset > 0 ? static_cast<uint64_t>(offset) : 0;
}

bool CaptureReader::fail(const std::string& what) {
    _error = what;
    return false;
}

bool CaptureReader::fill() {
    gzFile file = static_cast<gzFile>(_file);
    // gzread returns the decompressed byte count: 0 at the end of the data, negative on an error.
    const int got = gzread(file, _buffer.data(), static_cast<unsigned>(_buffer.size()));
    if (got <= 0) {
        int code = Z_OK;
        const char* message = gzerror(file, &code);
        // A clean end leaves the code at Z_OK or Z_STREAM_END, so it is simply the end; any other
        // code marks the capture as truncated. Either way the caller only sees false.
        if (code != Z_OK && code != Z_STREAM_END) {
            // A compressed stream that stops without its end: the writer was killed.
            _truncated = true;
            _error = std::string("the compressed data ends early (") + message + ")";
        }
        return false;
    }
    // _begin to _end is the unread window of _buffer; it is refilled only once it is empty.
    _begin = 0;
    _end = static_cast<size_t>(got);
    return true;
}

bool CaptureReader::readLine(std::string& line, bool& complete) {
    line.clear();
    complete = true;
    while (true) {
        // At the end of the data, text gathered so far is still returned as an incomplete line.
        // For example, a file ending in "abc" with no newline gives "abc" with complete false; an
        // empty remainder gives false.
        if (_begin == _end && !fill()) {
            complete = false;
            return !line.empty();
        }
        // memchr, not a C string: a NUL byte stays inside its own line.
        const char* start = _buffer.data() + _begin;
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', _end - _begin));
        const size_t length = newline ? static_cast<size_t>(newline - start) : _end - _begin;
        // The total across refills is checked before anything is appended, so an endless line is
        // refused as soon as it would pass kMaxLineBytes. A line of exactly kMaxLineBytes is still
        // accepted.
        if (line.size() + length > kMaxLineBytes) {
            // A frame is never larger than the connector accepts: memory stays bounded whatever
            // the file holds (a gzip bomb of one endless line).
            _tooLong = true;
            return false;
        }
        line.append(start, length);
        // The window moves past the copied bytes and then past the newline, so the newline never
        // joins the line and the next call starts on the following line.
        _begin += length;
        if (newline) {
            ++_begin;
            return true;
        }
    }
}

bool CaptureReader::open() {
    if (_file) {
        return fail("capture " + _path + " is already open");
    }
    _file = gzopen(_path.c_str(), "rb");
    if (!_file) {
        return fail("cannot open " + _path + ": " + std::strerror(errno));
    }
    // This is set before the first read, as zlib requires.
    gzbuffer(static_cast<gzFile>(_file), static_cast<unsigned>(kReadChunk));
    bool complete = false;
    // The header must be a whole line ending in a newline; a header alone, without one, is
    // refused.
    if (!readLine(_line, complete) || !complete) {
        if (_tooLong) {
            return fail(_path + ": line 1 is longer than " + std::to_string(kMaxLineBytes) +
                        " bytes");
        }
        return fail(_path + " is empty or has no complete header line");
    }
    _lineNumber = 1;
    boost::system::error_code ec;
    boost::json::value header = boost::json::parse(_line, ec);
    const boost::json::object* object = ec ? nullptr : header.if_object();
    if (!object) {
        return fail(_path + ": the header line is not a JSON object");
    }
    const boost::json::value* format = object->if_contains("format");
    const boost::json::value* version = object->if_contains("version");
    const boost::json::value* params = object->if_contains("sceneParams");
    if (!format || !format->is_string() || format->get_string() != CaptureFormat::kName) {
        return fail(_path + ": not a capture file (no \"format\": \"" +
                    std::string(CaptureFormat::kName) + "\" in the header)");
    }
    // The version must parse as an integer equal to kVersion; a value written as 1.0 parses as a
    // double and is refused.
    if (!version || !version->is_int64() || version->get_int64() != CaptureFormat::kVersion) {
        return fail(_path + ": unsupported capture version (this reader reads version " +
                    std::to_string(CaptureFormat::kVersion) + ")");
    }
    if (!params || !params->is_object()) {
        return fail(_path + ": the header has no scene-parameters document");
    }
    // The parameters are serialized again from the parsed header, not copied as text.
    _sceneParams = boost::json::serialize(*params);
    // The source is optional; when it is missing or is not a string, _source stays empty.
    if (const boost::json::value* source = object->if_contains("source");
        source && source->is_string()) {
        _source = std::string(source->get_string());
    }
    return true;
}

bool CaptureReader::next(Frame& frame) {
    // No error is set here, so error() keeps the message of whatever ended the frames.
    if (!_file || _ended) {
        return false;
    }
    bool complete = false;
    if (!readLine(_line, complete)) {
        _ended = true;
        if (_tooLong) {
            // _lineNumber has not been advanced yet, so the line that is too long is _lineNumber +
            // 1 and the frames used are those up to _lineNumber.
            return fail("line " + std::to_string(_lineNumber + 1) + " is longer than " +
                        std::to_string(kMaxLineBytes) + " bytes; frames after line " +
                        std::to_string(_lineNumber) + " are not used");
        }
        return false;
    }
    ++_lineNumber;
    boost::system::error_code ec;
    boost::json::value record = boost::json::parse(_line, ec);
    const boost::json::object* object = ec ? nullptr : record.if_object();
    const boost::json::value* t = object ? object->if_contains("t") : nullptr;
    const boost::json::value* id = object ? object->if_contains("id") : nullptr;
    const boost::json::value* full = object ? object->if_contains("fullFrame") : nullptr;
    const boost::json::value* document = object ? object->if_contains("frame") : nullptr;
    // "t" may be any JSON number, but "id" must fit a signed 64-bit integer.
    const bool valid = t && t->is_number() && id && id->is_int64() && full && full->is_bool() &&
                       document && document->is_object();
    if (!valid) {
        _ended = true;
        // Only the very last line can be cut off by a killed writer; anything else is damage.
        bool more = false;
        std::string rest;
        if (complete) {
            bool restComplete = false;
            more = readLine(rest, restComplete);
        }
        _truncated = _truncated || !more;
        return fail("line " + std::to_string(_lineNumber) +
                    (more ? " is not a frame record" : " is cut off (the capture did not finish)") +
                    "; frames after line " + std::to_string(_lineNumber - 1) + " are not used");
    }
    frame.seconds = t->to_number<double>();
    // A time that is not finite ends the frames with its own message.
    if (!std::isfinite(frame.seconds)) {
        _ended = true;
        return fail("line " + std::to_string(_lineNumber) + " has a time that is not a finite " +
                    "number; frames after line " + std::to_string(_lineNumber - 1) +
                    " are not used");
    }
    frame.id = id->get_int64();
    frame.fullFrame = full->get_bool();
    // The document's own text, as the writer put it last on the line; parsed text otherwise.
    const size_t key = _line.find(kFrameKey);
    const size_t start = key == std::string::npos ? 0 : key + std::strlen(kFrameKey);
    if (key != std::string::npos && _line.back() == '}' && object->size() == 4 &&
        (object->end() - 1)->key() == "frame") {
        frame.document.assign(_line, start, _line.size() - start - 1);
    } else {
        // Otherwise the document is serialized compactly from the parsed value, so its bytes may
        // differ from the text that was received.
        frame.document = boost::json::serialize(*document);
    }
    return true;
}

}  // namespace QuorvelOmniverseConnector
