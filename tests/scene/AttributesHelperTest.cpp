// Value-text parsing: numbers must convert exactly as std::stod does, lists and positions follow
// their repeat-the-last-number and failure rules.
#include <quorvel/connector/AttributesHelper.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace QuorvelOmniverseConnector;

namespace {

// What std::stod gives for a text: the value's bits, or the exception kind and its what().
struct Outcome {
    bool ok = false;
    uint64_t bits = 0;
    std::string error;
};

template <typename F>
Outcome outcomeOf(F convert) {
    Outcome outcome;
    try {
        const double value = convert();
        outcome.ok = true;
        std::memcpy(&outcome.bits, &value, sizeof value);
        if (std::isnan(value)) {
            outcome.bits = std::signbit(value) ? 1 : 0;  // NaN payloads may differ; sign must not
        }
    } catch (const std::invalid_argument& e) {
        outcome.error = std::string("invalid_argument:") + e.what();
    } catch (const std::out_of_range& e) {
        outcome.error = std::string("out_of_range:") + e.what();
    }
    return outcome;
}

void expectSameAsStod(const std::string& text) {
    const Outcome expected = outcomeOf([&] { return std::stod(text); });
    const Outcome actual = outcomeOf([&] { return textToDouble(text); });
    EXPECT_EQ(actual.ok, expected.ok) << "text '" << text << "'";
    EXPECT_EQ(actual.bits, expected.bits) << "text '" << text << "'";
    EXPECT_EQ(actual.error, expected.error) << "text '" << text << "'";
}

}  // namespace

TEST(TextToDouble, MatchesStodOnEdgeCases) {
    const std::vector<std::string> texts = {
        "1",
        "-2.5",
        "  \t\n\v\f\r7.25",
        "3.5abc",
        "1,5",
        "00012",
        "-0",
        "0",
        "0.0",
        "-0.000",
        ".5",
        "5.",
        "-.5",
        "1e3",
        "1E-3",
        "2e+2",
        "1e",
        "1e+",
        "1e-",
        "1ex",
        ".e1",
        "-",
        ".",
        "",
        " ",
        "abc",
        "+1",
        "+.5",
        "0x1p3",
        "0X10",
        "-0x8",
        "inf",
        "-INF",
        "infinity",
        "nan",
        "-nan",
        "nan(123)",
        "1e-310",
        "-1e-310",
        "1e-400",
        "1e400",
        "-1e400",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "8.98846567431158e307",
        "2.2250738585072014e-308",
        "2.2250738585072011e-308",
        "4.4501477170144028e-308",
        "0e999999",
        "0.000e-999999",
        "1e-999999",
        "1e999999",
        "0.1000000000000000055511151231257827021181583404541015625",
        "123456789012345678901234567890",
        "9007199254740993",
        "0.30000000000000004",
        "\xa0"
        "1",
        "1\xa0",
        "--1",
        "- 1",
        "1 2",
        "0x",
        "00x1",
        "-0X",
        "1x2",
        ".0e-999",
        "-0.0e+5",
        "0.0000000000000000000000000000000000001e-300",
        "4.9e-324",
        "2e-324",
        "-.",
        "1.5e308",
        "1.8e308",
        "17976931348623157e292"};
    for (const std::string& text : texts) {
        expectSameAsStod(text);
    }
}

TEST(TextToDouble, MatchesStodOnRandomTexts) {
    // Random short texts over the characters a number can contain, plus a few that end it.
    const std::string alphabet = "0123456789012345678901234567890123456789.-+eE xXpinfa,";
    std::mt19937 random(12345);
    std::uniform_int_distribution<size_t> length(0, 12);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (size_t n = length(random); n > 0; --n) {
            text += alphabet[pick(random)];
        }
        expectSameAsStod(text);
    }
}

TEST(TextToDouble, MatchesStodOnPlainDecimalsOfEveryLength) {
    // Digits around a point, up to two beyond the length that is read without an exponent, so
    // both sides of that limit are compared bit for bit.
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> length(1, 17);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < 50000; ++i) {
        const int digits = length(random);
        std::uniform_int_distribution<int> pointAt(0, digits);
        const int point = i % 5 == 0 ? -1 : pointAt(random);
        std::string text = i % 3 == 0 ? "-" : "";
        for (int d = 0; d < digits; ++d) {
            if (d == point) {
                text += '.';
            }
            text += static_cast<char>('0' + digit(random));
        }
        if (point == digits) {
            text += '.';
        }
        text += i % 7 == 0 ? ")" : "";
        expectSameAsStod(text);
    }
}

TEST(TextToDouble, MatchesStodUnderACommaDecimalLocale) {
    // Only locales present on the machine can be tried; C.utf8 still checks the locale path.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            switched = true;
            break;
        }
    }
    if (!switched) {
        GTEST_SKIP() << "no other locale installed";
    }
    for (const std::string text : {"1.5", "1,5", "  -2.25e1", "7"}) {
        expectSameAsStod(text);
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(StringToDoubleVector, ListTexts) {
    struct Case {
        std::string text;
        int count;
        std::vector<double> expected;  // empty: the list failed
    };
    const std::vector<Case> cases = {
        {"(1.5, 2, 3)", 3, {1.5, 2, 3}},
        {"[7]", 3, {7, 7, 7}},
        {"[1,2]", 4, {1, 2, 2, 2}},
        {"[1,2,3,4,5]", 4, {1, 2, 3, 4}},
        {"[1,2,3,abc]", 3, {1, 2, 3}},  // pieces after the count are never read
        {"x1, 2x", 2, {1, 2}},          // the enclosing characters can be anything
        {"[ 1e2 ,  -3.5kg]", 2, {100, -3.5}},
        {"[\t1.25,\n2.5,\v3.75,\f4.5,\r5.0625, \t\n6]", 6, {1.25, 2.5, 3.75, 4.5, 5.0625, 6}},
        {"[\0371.5]", 1, {}},  // a control byte that is no blank: not a number
        {"1,2,3", 3, {}},      // ",2," starts with an empty piece
        {"[1,,3]", 3, {}},
        {"[1,2,]", 3, {}},  // a trailing comma makes an empty last piece
        {"[1,a]", 2, {}},
        {"[1,1e999]", 2, {}},  // out of range also fails quietly
        {"[1e-320]", 1, {}},   // as does underflow, like std::stod
        {"[", 3, {}},          // one character leaves nothing to split
        {"[]", 2, {}},
        {"[5]", 0, {}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(stringToDoubleVector(text, c.count), c.expected) << "text '" << c.text << "'";
    }
}

TEST(StringToDoubleVector, EmptyTextRaisesOutOfRangeAndTextIsKept) {
    std::string empty;
    EXPECT_THROW(stringToDoubleVector(empty, 3), std::out_of_range);
    // Reading the same text twice gives the same numbers: the caller's text is not trimmed.
    std::string text = "[1,2]";
    EXPECT_EQ(stringToDoubleVector(text, 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(stringToDoubleVector(text, 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(text, "[1,2]");
}

TEST(VecToMatrix, RowMajorWithZerosForMissingEntries) {
    struct Case {
        std::vector<double> list;
        int dimension;
        std::vector<std::vector<double>> expected;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, 2, {{1, 2}, {3, 4}}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
        {{1, 2, 3}, 2, {{1, 2}, {3, 0}}},
        {{}, 3, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {{1, 2, 3, 4, 5}, 2, {{1, 2}, {3, 4}}},
        {{1}, 0, {}},
        {{1}, -2, {}},
    };
    for (Case c : cases) {
        EXPECT_EQ(vecToMatrix(c.list, c.dimension), c.expected) << "dimension " << c.dimension;
    }
}

TEST(StringToPositionMatrix, KindsAndNumbers) {
    using M = std::array<double, 16>;
    const M identityMoved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    struct Case {
        std::string text;
        PositionKind kind;
        M expected;
    };
    const std::vector<Case> cases = {
        {"MTX:1,0,0,0,0,1,0,0,0,0,1,0,10,20,30,1", PositionKind::ModelMatrix, identityMoved},
        {"WRL:a:b:c:1,0,0,0,0,1,0,0,0,0,1,0,10,20,30,1", PositionKind::WorldMatrix, identityMoved},
        {"WRL::::1,0,0,0,0,1,0,0,0,0,1,0,10,20,30,1", PositionKind::WorldMatrix, identityMoved},
        {"MTX:1,2", PositionKind::ModelMatrix, {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"MTX: 1 , 2x,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
         PositionKind::ModelMatrix,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"ABC:1,2,3", PositionKind::Ignored, {}},
        {"mtx:1,2,3", PositionKind::Ignored, {}},
        {"1,2,3", PositionKind::Ignored, {}},
        {"", PositionKind::Ignored, {}},
    };
    for (const Case& c : cases) {
        M matrix{};
        EXPECT_EQ(stringToPositionMatrix(c.text, matrix), c.kind) << "text '" << c.text << "'";
        EXPECT_EQ(matrix, c.expected) << "text '" << c.text << "'";
    }
}

TEST(StringToPositionMatrix, BadNumbersRaiseStodErrors) {
    struct Case {
        std::string text;
        bool outOfRange;  // otherwise invalid_argument
    };
    const std::vector<Case> cases = {
        {"MTX:", false},       {"MTX", false},
        {"MTX:1,,3", false},   {"MTX:a", false},
        {"WRL:a:b", false},  // the fields swallow the text; no number is left
        {"MTX:1,1e999", true}, {"WRL:x:y:z:1e-400", true},
    };
    for (const Case& c : cases) {
        std::array<double, 16> matrix{};
        if (c.outOfRange) {
            EXPECT_THROW(stringToPositionMatrix(c.text, matrix), std::out_of_range) << c.text;
        } else {
            EXPECT_THROW(stringToPositionMatrix(c.text, matrix), std::invalid_argument) << c.text;
        }
    }
}

// Lists of random pieces, plain decimals among them: every number is read as std::stod reads its
// piece, whichever way the piece is taken.
TEST(ListTexts, ReadEachPieceAsStodDoes) {
    const std::string alphabet = "0123456789012345678901234567890123456789.-+e ,x";
    std::mt19937 random(99);
    std::uniform_int_distribution<int> pieceCount(1, 18);
    std::uniform_int_distribution<int> pieceLength(0, 9);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> coin(0, 3);
    std::uniform_int_distribution<int> fractionLength(0, 18);
    std::uniform_int_distribution<int> digit(0, 9);
    // Fractions of every length up to past the 15 digits read the short way, in and out of
    // groups of four.
    const auto fraction = [&] {
        std::string digits;
        for (int n = fractionLength(random); n > 0; --n) {
            digits += static_cast<char>('0' + digit(random));
        }
        return digits;
    };
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::string> pieces;
        for (int n = pieceCount(random); n > 0; --n) {
            std::string piece;
            if (coin(random) != 0) {  // mostly plain decimals, as frames carry them
                piece = (coin(random) == 0 ? "-" : "") + std::to_string(random() % 1000) + "." +
                        (coin(random) == 0 ? fraction() : std::to_string(random() % 10000));
                piece = coin(random) == 0 ? " " + piece : piece;
            } else {
                for (int c = pieceLength(random); c > 0; --c) {
                    piece += alphabet[pick(random)];
                }
            }
            pieces.push_back(piece);
        }
        std::string joined;
        for (size_t p = 0; p < pieces.size(); ++p) {
            joined += (p ? "," : "") + pieces[p];
        }
        // The reference: split at every comma, the last piece read again when they run out.
        std::vector<std::string> split;
        for (size_t start = 0;;) {
            const size_t comma = joined.find(',', start);
            split.push_back(
                joined.substr(start, comma == std::string::npos ? comma : comma - start));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        const auto pieceAt = [&](size_t n) { return split[std::min(n, split.size() - 1)]; };

        std::array<double, 16> matrix{};
        const std::string position = "MTX:" + joined;
        for (size_t n = 0; n < 16; ++n) {
            const Outcome expected = outcomeOf([&] { return std::stod(pieceAt(n)); });
            if (!expected.ok) {
                const Outcome actual = outcomeOf([&] {
                    stringToPositionMatrix(position, matrix);
                    return 0.0;
                });
                EXPECT_EQ(actual.error, expected.error) << position;
                break;
            }
            if (n == 15) {
                ASSERT_EQ(stringToPositionMatrix(position, matrix), PositionKind::ModelMatrix);
                for (size_t m = 0; m < 16; ++m) {
                    EXPECT_EQ(matrix[m], std::stod(pieceAt(m))) << position << " entry " << m;
                }
            }
        }

        std::string list = "[" + joined + "]";
        std::vector<double> expected;
        for (size_t n = 0; n < 4; ++n) {
            const Outcome outcome = outcomeOf([&] { return std::stod(pieceAt(n)); });
            if (!outcome.ok) {
                expected.clear();
                break;
            }
            expected.push_back(std::stod(pieceAt(n)));
        }
        EXPECT_EQ(stringToDoubleVector(list, 4), expected) << list;
    }
}
