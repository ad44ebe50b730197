/*
 * Validates and edits path text for SdfPath. A path is kept as its text, which is empty when
 * construction rejected it, and each query slices that text at '/' instead of holding parsed
 * elements. The name checks, the path validator and AppendChild share one identifier rule, so all
 * three accept the same element spellings. Paths built inside the class from pieces that already
 * passed validation use the Trusted tag and skip the check.
 */
#include <pxr/usd/sdf/path.h>

#include <cstdio>

PXR_NAMESPACE_OPEN_SCOPE

namespace {

bool isIdentifierStart(unsigned char c) {
    // Any byte from 0x80 upward counts as a letter, so the bytes of a multi-byte UTF-8 name pass
    // without being decoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool isIdentifierChar(unsigned char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

// Checks the half-open range [begin, end) of text; an empty range is not an identifier.
bool isIdentifier(const std::string& text, size_t begin, size_t end) {
    if (begin >= end || !isIdentifierStart(static_cast<unsigned char>(text[begin]))) {
        return false;
    }
    for (size_t i = begin + 1; i < end; ++i) {
        if (!isIdentifierChar(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool SdfPath::IsValidIdentifier(const std::string& name) {
    return isIdentifier(name, 0, name.size());
}

bool SdfPath::IsValidNamespacedIdentifier(const std::string& name) {
    // Each colon-separated piece must be an identifier: "a:b" passes, while "a::b", ":a" and "a:"
    // fail on an empty piece.
    size_t begin = 0;
    while (true) {
        const size_t colon = name.find(':', begin);
        const size_t end = colon == std::string::npos ? name.size() : colon;
        if (!isIdentifier(name, begin, end)) {
            return false;
        }
        if (colon == std::string::npos) {
            return true;
        }
        begin = colon + 1;
    }
}

bool SdfPath::IsValidPathString(std::string_view text, std::string* errorMessage) {
    // One pass over the text: paths are built for every lookup, so this stays cheap.
    const size_t size = text.size();
    const char* why = nullptr;
    if (size == 0) {
        why = "empty path";
    } else if (size == 1 && text[0] == '/') {
        return true;
    } else {
        // True at the start of each element, where neither a slash nor a digit may appear.
        bool elementStart = true;
        // A leading '/' marks the path absolute and is skipped; without it the text is a relative
        // path such as "a/b".
        for (size_t i = text[0] == '/' ? 1 : 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '/') {
                // Two slashes in a row: the loop stops with elementStart still true, so the check
                // below reports an empty element, as for "/a//b".
                if (elementStart) {
                    break;
                }
                elementStart = true;
            } else if (elementStart ? isIdentifierStart(c) : isIdentifierChar(c)) {
                elementStart = false;
            } else {
                elementStart = true;  // report below
                why =
                    "each element must be an identifier (a letter or '_', then letters, digits or "
                    "'_')";
                break;
            }
        }
        // The text must end inside an identifier: "/a/" ends with elementStart true and fails.
        if (!why && elementStart) {
            why = "empty element or trailing '/'";
        }
    }
    if (!why) {
        return true;
    }
    if (errorMessage) {
        *errorMessage = why;
    }
    return false;
}

SdfPath::SdfPath(const std::string& text) {
    if (text.empty()) {
        return;
    }
    // The text is checked once to decide, and a second time only on failure to fetch the reason; a
    // rejected text leaves the path empty.
    if (!IsValidPathString(text)) {
        std::string why;
        IsValidPathString(text, &why);
        std::fprintf(stderr, "Warning: Ill-formed SdfPath <%s>: %s\n", text.c_str(), why.c_str());
        return;
    }
    _text = text;
}

const SdfPath& SdfPath::EmptyPath() {
    // Allocated once and never destroyed, so the returned reference stays usable even during
    // static teardown.
    static const SdfPath* path = new SdfPath();
    return *path;
}

const SdfPath& SdfPath::AbsoluteRootPath() {
    static const SdfPath* path = new SdfPath(std::string("/"), Trusted{});
    return *path;
}

size_t SdfPath::GetPathElementCount() const {
    if (_text.empty() || _text == "/") {
        return 0;
    }
    // A relative path has one element before its first slash: "a/b" counts 1 + 1 = 2, and "/a/b"
    // counts 0 + 2 = 2.
    size_t count = _text[0] == '/' ? 0 : 1;
    for (char c : _text) {
        count += c == '/' ? 1 : 0;
    }
    return count;
}

std::string SdfPath::GetName() const {
    if (_text.empty() || _text == "/") {
        return std::string();
    }
    const size_t slash = _text.rfind('/');
    return slash == std::string::npos ? _text : _text.substr(slash + 1);
}

SdfPath SdfPath::GetParentPath() const {
    if (_text.empty() || _text == "/") {
        return SdfPath();
    }
    const size_t slash = _text.rfind('/');
    // A single relative element such as "a" has no parent and gives the empty path.
    if (slash == std::string::npos) {
        return SdfPath();
    }
    if (slash == 0) {
        return AbsoluteRootPath();
    }
    return SdfPath(_text.substr(0, slash), Trusted{});
}

SdfPath SdfPath::AppendChild(const TfToken& name) const {
    if (_text.empty() || !IsValidIdentifier(name.GetString())) {
        return SdfPath();
    }
    // Joining onto the root avoids a double slash: "/" with "x" gives "/x", and "/a" with "x"
    // gives "/a/x". An invalid name gives the empty path.
    return SdfPath(_text == "/" ? "/" + name.GetString() : _text + "/" + name.GetString(),
                   Trusted{});
}

SdfPath SdfPath::AppendPath(const SdfPath& relative) const {
    // Only a non-empty relative path can be appended; the joined text is trusted because both
    // parts already passed validation.
    if (_text.empty() || relative.IsEmpty() || relative.IsAbsolutePath()) {
        return SdfPath();
    }
    return SdfPath(_text == "/" ? "/" + relative._text : _text + "/" + relative._text, Trusted{});
}

bool SdfPath::HasPrefix(const SdfPath& prefix) const {
    if (prefix.IsEmpty() || _text.empty()) {
        return false;
    }
    // The root is a prefix of every absolute path and of no relative one.
    if (prefix._text == "/") {
        return IsAbsolutePath();
    }
    if (_text.compare(0, prefix._text.size(), prefix._text) != 0) {
        return false;
    }
    // The match must end at an element boundary: "/a/bc" does not have the prefix "/a/b", because
    // the next character is 'c', not '/'.
    return _text.size() == prefix._text.size() || _text[prefix._text.size()] == '/';
}

PXR_NAMESPACE_CLOSE_SCOPE
