// AttributesHelper: value-text parsing on standard types (numbers, lists, matrices, positions).
// Free functions for any thread; malformed numbers raise exactly what std::stod raises.
#pragma once

#include <langinfo.h>

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace QuorvelOmniverseConnector {

namespace detail {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The blanks strtod skips in the C locale; other locales only ever add to this set, and any text
// starting with a byte outside it is left to std::stod anyway.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtod reads the decimal point of the current locale; from_chars always reads '.'.
inline bool decimalPointIsDot() {
    const char* radix = nl_langinfo(RADIXCHAR);
    return radix != nullptr && std::strcmp(radix, ".") == 0;
}

// Short plain decimals, the usual value texts ("0.5403"), without the general machinery: with at
// most 15 digits and no exponent both the digits read as an integer and the power of ten are exact
// doubles, so their one correctly rounded quotient is exactly what strtod gives.
class ShortDecimal {
  public:
    // Reads the digits from `p` on (a whole part, then optionally '.' and a fraction); returns
    // where they end. Written for the frames' millions of numbers: one pass.
    const char* read(const char* p, const char* end) {
        // In locals while reading, so that they stay in registers.
        uint64_t digits = 0;
        const char* const whole = p;
        p = readDigits(p, end, digits);
        size_t count = static_cast<size_t>(p - whole);
        size_t fractionDigits = 0;
        if (p != end && *p == '.') {
            const char* const fraction = ++p;
            // Fractions usually have four digits or more: four at a time while the next four
            // bytes are all digits (a test that the usual texts always pass or always fail).
            while (kLittleEndian && end - p >= 4) {
                uint32_t values;
                std::memcpy(&values, p, sizeof values);
                values ^= 0x30303030u;  // digits become 0..9, anything else keeps a high nibble
                if (((values | (values + 0x06060606u)) & 0xF0F0F0F0u) != 0) {
                    break;
                }
                // Little-endian: the first digit is the low byte. Pairs, then the four.
                values = (values * 10 + (values >> 8)) & 0x00FF00FFu;
                values = (values * 100 + (values >> 16)) & 0xFFFFu;
                digits = digits * 10000 + values;
                p += 4;
            }
            p = readDigits(p, end, digits);
            fractionDigits = static_cast<size_t>(p - fraction);
            count += fractionDigits;
        }
        _digits = digits;
        _count = count;
        _fractionDigits = fractionDigits;
        return p;
    }
    // Whether the digits read are few enough (and any at all) to be converted here.
    bool fits() const { return _count - 1 < kMaxDigits; }
    double value(bool negative) const {
        static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double magnitude = static_cast<double>(_digits) / kPowersOfTen[_fractionDigits];
        return negative ? -magnitude : magnitude;
    }

  private:
    static constexpr size_t kMaxDigits = 15;
    static constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

    static const char* readDigits(const char* p, const char* end, uint64_t& digits) {
        unsigned digit = 0;
        while (p != end && (digit = static_cast<unsigned char>(*p) - '0') <= 9) {
            digits = digits * 10 + digit;
            ++p;
        }
        return p;
    }

    uint64_t _digits = 0;  // digits beyond the limit may wrap; the count then refuses the text
    size_t _count = 0;
    size_t _fractionDigits = 0;
};

// A short plain decimal from `p` on, as strtod reads it (trailing text ignored); false when the
// text needs more than that (too many digits, none, or an exponent).
inline bool shortDecimalToDouble(const char* p, const char* end, bool negative, double& out) {
    ShortDecimal decimal;
    p = decimal.read(p, end);
    if (!decimal.fits() || (p != end && (*p == 'e' || *p == 'E'))) {
        return false;
    }
    out = decimal.value(negative);
    return true;
}

// A list piece that is one short plain decimal (after optional blanks and '-') running up to the
// next comma or the end of the list: its value, and the comma or end in `stop`. The piece then
// reads exactly as textToDouble reads it, without looking for the comma first (the comma test
// also refuses an exponent). False for anything else, which the caller reads the general way.
inline bool plainDecimalPiece(const char* p, const char* end, double& out, const char*& stop) {
    // Every blank sorts before '!': one comparison lets the usual first byte through.
    while (p != end && static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) {
        ++p;
    }
    const bool negative = p != end && *p == '-';
    p += negative;
    ShortDecimal decimal;
    p = decimal.read(p, end);
    if (!decimal.fits() || (p != end && *p != ',')) {
        return false;
    }
    out = decimal.value(negative);
    stop = p;
    return true;
}

// Plain decimal texts are converted with std::from_chars (about four times faster on position
// texts); its result equals strtod's because both round correctly. Anything the two could treat
// differently goes to std::stod: a leading '+', hex, inf/nan, a locale whose decimal point is not
// '.', and results near underflow or overflow, where strtod raises ERANGE and from_chars may not.
inline bool fastToDouble(const char* begin, const char* end, double& out) {
    const char* p = begin;
    while (p != end && isBlank(*p)) {
        ++p;
    }
    const char* number = p;
    if (p != end && *p == '-') {
        ++p;
    }
    // From a digit or a point on, from_chars reads exactly the decimal form strtod reads (the
    // same optional fraction and exponent), so its end is strtod's end. Everything else (inf,
    // nan, "+1", no number at all) is strtod's alone.
    if (p == end || !(isDigit(*p) || *p == '.')) {
        return false;
    }
    // strtod reads "0x..." as hex; from_chars would stop at the 'x'.
    if (*p == '0' && p + 1 != end && (p[1] == 'x' || p[1] == 'X')) {
        return false;
    }
    if (shortDecimalToDouble(p, end, number != p, out)) {
        return true;
    }
    double value = 0.0;
    const auto result = std::from_chars(number, end, value, std::chars_format::general);
    if (result.ec != std::errc()) {
        return false;
    }
    const double magnitude = std::fabs(value);
    if (!std::isfinite(value) || magnitude > DBL_MAX / 2) {
        return false;
    }
    if (magnitude < 2 * DBL_MIN) {
        // Near underflow strtod may report ERANGE; only a true zero stays here.
        if (magnitude != 0.0) {
            return false;
        }
        for (const char* d = p; d != result.ptr && *d != 'e' && *d != 'E'; ++d) {
            if (*d >= '1' && *d <= '9') {
                return false;
            }
        }
    }
    out = value;
    return true;
}

}  // namespace detail

// The number at the start of a text, as std::stod(std::string(text)) gives it: leading blanks
// skipped, trailing text ignored, std::invalid_argument / std::out_of_range ("stod") on failure.
// `dotDecimalPoint` is decimalPointIsDot(), asked once per text of many numbers.
inline double textToDouble(std::string_view text, bool dotDecimalPoint) {
    double value = 0.0;
    if (dotDecimalPoint && detail::fastToDouble(text.data(), text.data() + text.size(), value)) {
        return value;
    }
    return std::stod(std::string(text));
}

inline double textToDouble(std::string_view text) {
    return textToDouble(text, detail::decimalPointIsDot());
}

namespace detail {

// The numbers of a comma-separated list, one per piece, each read as textToDouble reads its
// piece; once the pieces run out the last one is read again.
class ListNumbers {
  public:
    explicit ListNumbers(std::string_view list)
        : _next(list.data()),
          _end(list.data() + list.size()),
          _dotDecimalPoint(decimalPointIsDot()) {}

    // Raises what std::stod raises on a piece that does not convert.
    double next() {
        if (_next == nullptr) {
            return textToDouble(_piece, _dotDecimalPoint);
        }
        const char* const begin = _next;
        const char* stop = nullptr;
        double value = 0.0;
        // A plain decimal up to its comma is read in the same pass that finds the comma.
        if (_dotDecimalPoint && plainDecimalPiece(begin, _end, value, stop)) {
            takePiece(begin, stop);
            return value;
        }
        const void* const comma = std::memchr(begin, ',', static_cast<size_t>(_end - begin));
        takePiece(begin, comma ? static_cast<const char*>(comma) : _end);
        return textToDouble(_piece, _dotDecimalPoint);
    }

  private:
    // The piece from `begin` up to `stop`, a comma or the end of the list.
    void takePiece(const char* begin, const char* stop) {
        _piece = std::string_view(begin, static_cast<size_t>(stop - begin));
        _next = stop == _end ? nullptr : stop + 1;
    }

    const char* _next;  // the next piece; null once the pieces ran out
    const char* _end;
    bool _dotDecimalPoint;
    std::string_view _piece;
};

}  // namespace detail

// The numbers of a list text (see stringToDoubleVector) into out[0..count-1]; false when a piece
// fails to convert. An empty text raises std::out_of_range. The text is left as it is.
inline bool stringToDoubles(const std::string& text, int count, double* out) {
    if (text.empty()) {
        throw std::out_of_range("list text is empty");
    }
    const std::string_view inner =
        text.size() < 2 ? std::string_view() : std::string_view(text).substr(1, text.size() - 2);
    detail::ListNumbers numbers(inner);
    for (int i = 0; i < count; ++i) {
        try {
            out[i] = numbers.next();
        } catch (const std::invalid_argument&) {
            return false;
        } catch (const std::out_of_range&) {
            return false;
        }
    }
    return true;
}

// Numbers of a list text such as "[1, 2, 3]": the first and last characters are dropped, the rest
// is split at commas and exactly `count` numbers are taken; when pieces run out, the last piece is
// read again. Any piece that fails to convert gives the empty list. An empty text raises
// std::out_of_range, as taking its inner part does. The text itself is left as it is, so a frame's
// items stay intact for whoever reads them next.
inline std::vector<double> stringToDoubleVector(std::string& text, int count) {
    if (text.empty()) {
        throw std::out_of_range("stringToDoubleVector: empty list text");
    }
    if (count <= 0) {
        return {};
    }
    std::vector<double> result(static_cast<size_t>(count));
    if (!stringToDoubles(text, count, result.data())) {
        return {};
    }
    return result;
}

// A `dimension` x `dimension` matrix filled row by row from the list; missing entries stay 0, so a
// short or empty list leaves zeros. A dimension below 1 gives no rows.
inline std::vector<std::vector<double>> vecToMatrix(std::vector<double>& list, int dimension) {
    if (dimension <= 0) {
        return {};
    }
    const size_t n = static_cast<size_t>(dimension);
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < list.size() && i < n * n; ++i) {
        rows[i / n][i % n] = list[i];
    }
    return rows;
}

// What the kind before the first colon of a "position" text asks for.
enum class PositionKind {
    Ignored,      // any kind other than the two below: nothing is written
    ModelMatrix,  // "MTX": the 16 numbers are the world matrix as they are
    WorldMatrix,  // "WRL": three ignored fields, then a matrix to scale by the parent's world scale
};

// Reads a "position" text: "MTX:" or "WRL:f1:f2:f3:" followed by 16 comma-separated numbers,
// row by row into `matrix`. When the pieces run out the last one is read again; a number that
// does not convert raises what std::stod raises. Other kinds return Ignored and leave `matrix`.
inline PositionKind stringToPositionMatrix(std::string_view text, std::array<double, 16>& matrix) {
    size_t colon = text.find(':');
    const std::string_view kindText = text.substr(0, colon);
    PositionKind kind = PositionKind::Ignored;
    if (kindText == "MTX") {
        kind = PositionKind::ModelMatrix;
    } else if (kindText == "WRL") {
        kind = PositionKind::WorldMatrix;
    } else {
        return PositionKind::Ignored;
    }
    size_t start = colon == std::string_view::npos ? text.size() : colon + 1;
    if (kind == PositionKind::WorldMatrix) {
        // Three colon-ended fields the connector does not use; a missing colon ends the text.
        for (int field = 0; field < 3 && start < text.size(); ++field) {
            colon = text.find(':', start);
            start = colon == std::string_view::npos ? text.size() : colon + 1;
        }
    }
    detail::ListNumbers numbers(text.substr(start));
    for (double& entry : matrix) {
        entry = numbers.next();
    }
    return kind;
}

}  // namespace QuorvelOmniverseConnector
