// Typed writes: every row of the value-type table, texts in and stored values out, the
// conversion errors, silent drops, and "position" with its kinds.
#include "SceneFixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <stdexcept>

using namespace scene_test;

namespace {

// Checks the stored value; returns what is wrong, or "" when it is right.
using Check = std::function<std::string(const usdrt::UsdAttribute&)>;

// Formats a value for a failure message. uint8_t and bool are cast to int so that they print as
// numbers rather than as characters. A half prints through float. Tokens and asset paths print
// their string. Any other non-arithmetic type is read as its components.
template <typename T>
std::string show(const T& value) {
    std::ostringstream out;
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, bool>) {
        out << static_cast<int>(value);
    } else if constexpr (std::is_same_v<T, usdrt::GfHalf>) {
        out << static_cast<float>(value);
    } else if constexpr (std::is_same_v<T, usdrt::TfToken>) {
        out << value.GetString();
    } else if constexpr (std::is_same_v<T, usdrt::SdfAssetPath>) {
        out << value.GetAssetPath();
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        out << value;
    } else {
        // The runtime layer's vectors, matrices and quaternions: their components in order.
        const auto* components = reinterpret_cast<const typename T::ScalarType*>(&value);
        // The component count is sizeof(T) / sizeof(ScalarType): for GfMatrix3d, 72 / 8 gives 9.
        // This holds only while the type contains nothing but its components.
        for (size_t i = 0; i < sizeof(T) / sizeof(typename T::ScalarType); ++i) {
            out << (i ? " " : "") << static_cast<double>(components[i]);
        }
    }
    return out.str();
}

template <typename T>
bool sameBits(const T& a, const T& b) {
    // Byte comparison lets a stored half infinity match an expected infinity. It also tells 0 from
    // -0, which == would treat as equal.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
Check stores(T expected) {
    // The expected value is captured by copy, so the check stays valid after the table entry that
    // built it is gone.
    return [expected](const usdrt::UsdAttribute& attribute) -> std::string {
        T actual{};
        // A failed Get, for example on a missing value or another type, is reported before any
        // comparison is made.
        if (!attribute.Get(&actual)) {
            return "nothing stored";
        }
        // Trivially copyable types are compared bit for bit. std::string and any other type fall
        // back to ==.
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (!sameBits(actual, expected)) {
                return "stored " + show(actual) + ", expected " + show(expected);
            }
        } else if (!(actual == expected)) {
            return "stored " + show(actual) + ", expected " + show(expected);
        }
        return "";
    };
}

Check storesNothing() {
    // Passes only when the attribute holds no value at all. It is used for types that the writer
    // leaves alone.
    return [](const usdrt::UsdAttribute& attribute) -> std::string {
        return attribute.HasValue() ? "a value was stored" : "";
    };
}

usdrt::GfHalf toHalf(float value) {
    return usdrt::GfHalf(value);
}

// Half vectors have no per-component constructor from halves.
template <typename Vec>
Vec halves(std::initializer_list<float> values) {
    // The caller passes exactly as many values as the vector has components, because the index is
    // not bounded.
    Vec result;
    size_t i = 0;
    for (float value : values) {
        result[i++] = usdrt::GfHalf(value);
    }
    return result;
}

// One table entry: the value type authored on the attribute, the text applied to it, and the check
// on the stored runtime value.
struct Row {
    SdfValueTypeName type;
    std::string text;
    Check check;
};

class TypedAttributes : public SceneFixture {
  protected:
    // A fresh prim per row, so that no row sees another's value.
    std::string targetFor(const Row& row, size_t index) {
        // The index keeps paths apart, so entry 3 writes to /World/Target3. The attribute is
        // authored with the entry's type before anything is applied to it.
        const std::string path = "/World/Target" + std::to_string(index);
        stage->DefinePrim(SdfPath(path));
        authorAttribute(path, "qv:value", row.type);
        return path;
    }
};

}  // namespace

TEST_F(TypedAttributes, ValueTypeTable) {
    // Halves near 1 are 2^-10 apart, so 1 + 2^-11 is the midpoint between 1 and the next half, and
    // 2^-40 puts the value just above it. Float steps near 1 are 2^-23 apart, so the 2^-40 is lost
    // in float, and the half rounding then sees an exact midpoint.
    const double justAboveHalfMidpoint = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
    std::ostringstream aboveMidpointText;
    // Seventeen digits reproduce the double exactly. The default six would give "1.00049", which
    // float keeps well above the midpoint, so the half would round up.
    aboveMidpointText.precision(17);
    aboveMidpointText << justAboveHalfMidpoint;
    const auto& T = SdfValueTypeNames;
    // The expected values record how texts are read. Only "true" gives true. Leading spaces and
    // trailing letters are ignored ("  17xyz" gives 17). Unsigned values wrap: 300 gives 44 and
    // 4294967297 gives 1. Vector components truncate toward zero (1.9 gives 1, -1.9 gives -1).
    // Short lists repeat their last number ("[1,2]" fills 1,2,2), and numbers past the size are
    // ignored. An unparseable matrix is all zeros.
    const std::vector<Row> rows = {
        {T->Bool, "true", stores(true)},
        {T->Bool, "True", stores(false)},
        {T->Bool, "1", stores(false)},
        {T->Int, "-42", stores(int32_t(-42))},
        {T->Int, "  17xyz", stores(int32_t(17))},
        {T->UChar, "300", stores(uint8_t(44))},
        {T->UChar, "-1", stores(uint8_t(255))},
        {T->UInt, "-1", stores(uint32_t(4294967295u))},
        {T->UInt, "4294967297", stores(uint32_t(1))},
        {T->Int64, "-9223372036854775808", stores(std::numeric_limits<int64_t>::min())},
        {T->UInt64, "18446744073709551615", stores(std::numeric_limits<uint64_t>::max())},
        {T->Float, "0.1", stores(0.1f)},
        {T->Double, "0.1", stores(0.1)},
        {T->Half, "0.1", stores(toHalf(0.1f))},
        {T->Half, "65520", stores(toHalf(65520.0f))},  // rounds to infinity
        // Through float first: the double is just above a half midpoint, the float lands on it
        // and rounds to even, downwards.
        {T->Half, aboveMidpointText.str(), stores(toHalf(1.0f))},
        {T->TimeCode, "12.5", stores(12.5)},  // a time code is stored as its double
        {T->String, "hello, world", stores(std::string("hello, world"))},
        {T->String, "", stores(std::string())},
        {T->Asset, "./a.usd", stores(usdrt::SdfAssetPath("./a.usd"))},
        {T->Token, "a b:c", stores(usdrt::TfToken("a b:c"))},
        {T->Double2, "[1,2]", stores(usdrt::GfVec2d(1, 2))},
        {T->Float2, "(0.1, 2)", stores(usdrt::GfVec2f(0.1f, 2.0f))},
        {T->Half2, "[0.1]", stores(halves<usdrt::GfVec2h>({0.1f, 0.1f}))},
        {T->Int2, "[1.9,-1.9]", stores(usdrt::GfVec2i(1, -1))},
        {T->Double3, "[7]", stores(usdrt::GfVec3d(7, 7, 7))},
        {T->Float3, "(1.5, 2, 3)", stores(usdrt::GfVec3f(1.5f, 2.0f, 3.0f))},
        {T->Half3, "[1,2,3]", stores(halves<usdrt::GfVec3h>({1, 2, 3}))},
        {T->Int3, "[1,2]", stores(usdrt::GfVec3i(1, 2, 2))},
        {T->Double4, "[1,2,3,4,5]", stores(usdrt::GfVec4d(1, 2, 3, 4))},
        {T->Float4, "[1,2,3,4]", stores(usdrt::GfVec4f(1, 2, 3, 4))},
        {T->Half4, "[0.5,1,2,3]", stores(halves<usdrt::GfVec4h>({0.5f, 1, 2, 3}))},
        {T->Int4, "[-0.5,1,2,3]", stores(usdrt::GfVec4i(0, 1, 2, 3))},
        {T->Matrix2d, "[1,2,3,4]", stores(usdrt::GfMatrix2d(1, 2, 3, 4))},
        {T->Matrix3d, "[1,2,3,4,5,6,7,8,9]", stores(usdrt::GfMatrix3d(1, 2, 3, 4, 5, 6, 7, 8, 9))},
        {T->Matrix3d, "[a]", stores(usdrt::GfMatrix3d(usdrt::GfMatrix3d().SetZero()))},
        {T->Matrix3d, "[1,2]", stores(usdrt::GfMatrix3d(1, 2, 2, 2, 2, 2, 2, 2, 2))},
        {T->Matrix4d, "[1,0,0,0,0,1,0,0,0,0,1,0,4,5,6,1]",
         stores(usdrt::GfMatrix4d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1))},
        {T->Quatd, "[1,0,0,0]", stores(usdrt::GfQuatd(1, 0, 0, 0))},
        {T->Quatf, "[0.5,1,2,3]", stores(usdrt::GfQuatf(0.5f, 1, 2, 3))},
        {T->Quath, "[0.1,1,2,3]",
         stores(usdrt::GfQuath(toHalf(0.1f), toHalf(1), toHalf(2), toHalf(3)))},
        // Role types and arrays match no row of the table: dropped without a word.
        {T->Color3f, "[1,2,3]", storesNothing()},
        {T->Point3f, "[1,2,3]", storesNothing()},
        {T->FloatArray, "[1,2,3]", storesNothing()},
        {T->Frame4d, "[1]", storesNothing()},
    };
    // Every entry writes to its own prim, so a stored value can only come from that entry's text.
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string path = targetFor(row, i);
        // Capture starts just before the write and stops before reading, so the log holds only
        // this write's output.
        LogCapture capture(LogCapture::kStandardOutput);
        apply(path, "qv:value", row.text, 1, "");
        capture.stop();
        const std::string log = capture.text();
        const usdrt::UsdAttribute attribute =
            runtimePrim(path).GetAttribute(usdrt::TfToken("qv:value"));
        // The message names the authored type, the text and the runtime type name, so a type
        // mismatch shows up next to a wrong value.
        EXPECT_EQ(row.check(attribute), "")
            << row.type.GetAsToken() << " given '" << row.text << "' (runtime type '"
            << attribute.GetTypeName().GetAsString() << "')";
        // Stored and silently dropped writes alike produce no output.
        EXPECT_EQ(log, "") << row.type.GetAsToken();
    }
}

TEST_F(TypedAttributes, MalformedTextsRaiseTheStandardErrors) {
    const auto& T = SdfValueTypeNames;
    struct ErrorRow {
        SdfValueTypeName type;
        std::string text;
        // False means the entry expects std::invalid_argument.
        bool outOfRange;  // otherwise invalid_argument
    };
    // Vector and quaternion texts expect out_of_range even when the text is empty or not numeric.
    // Scalar texts split between the two exceptions.
    const std::vector<ErrorRow> rows = {
        {T->Int, "abc", false},
        {T->Int, "99999999999", true},
        {T->UChar, "", false},
        {T->UInt64, "x1", false},
        {T->Int64, "99999999999999999999", true},
        {T->Float, "1e39", true},
        {T->Double, "1e-400", true},
        {T->Half, "nope", false},
        {T->TimeCode, "", false},
        {T->Float3, "1,2,3", true},  // ",2," starts with an empty piece: the list fails
        {T->Double2, "", true},
        {T->Float4, "[a,b,c,d]", true},
        {T->Int3, "[1e20,1,1]", true},  // no int holds it
        {T->Int2, "[nan,1]", true},
        {T->Quatd, "[a]", true},
        {T->Quath, "", true},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const ErrorRow& row = rows[i];
        // Only the type is used here, so the check is left null.
        const std::string path = targetFor(Row{row.type, row.text, nullptr}, i);
        if (row.outOfRange) {
            EXPECT_THROW(apply(path, "qv:value", row.text, 1, ""), std::out_of_range)
                << row.type.GetAsToken() << " '" << row.text << "'";
        } else {
            EXPECT_THROW(apply(path, "qv:value", row.text, 1, ""), std::invalid_argument)
                << row.type.GetAsToken() << " '" << row.text << "'";
        }
        // A write that throws leaves no partial value behind.
        EXPECT_FALSE(runtimePrim(path).GetAttribute(usdrt::TfToken("qv:value")).HasValue());
    }
}

// The runtime stage keeps a token value as a raw handle: the token written must outlive the
// item's text and the write.
TEST_F(TypedAttributes, TokenValuesOutliveTheirText) {
    stage->DefinePrim(SdfPath("/World/Target"));
    authorAttribute("/World/Target", "qv:mode", SdfValueTypeNames->Token);
    // The concatenated string is a temporary that ends with this statement. The read below
    // succeeds only if the stored token does not depend on that text.
    apply("/World/Target", "qv:mode", std::string("cruise:") + "only-written-here", 1, "");
    usdrt::TfToken mode;
    ASSERT_TRUE(runtimePrim("/World/Target").GetAttribute(usdrt::TfToken("qv:mode")).Get(&mode));
    EXPECT_EQ(mode.GetString(), "cruise:only-written-here");
}

TEST_F(TypedAttributes, MissingAttributeIsLoggedAndDropped) {
    stage->DefinePrim(SdfPath("/World/Target"));
    LogCapture capture(LogCapture::kStandardOutput);
    // The attribute "qv:absent" was never authored, so the write has nothing to land on.
    apply("/World/Target", "qv:absent", "1", 1, "");
    capture.stop();
    const std::string log = capture.text();
    // The line carries the INFO level and the applyOperation tag, and ends with the attribute's
    // name and a newline.
    EXPECT_NE(log.find("[INFO][applyOperation:"), std::string::npos) << log;
    EXPECT_NE(log.find("Attribute was not found: qv:absent\n"), std::string::npos) << log;
    // Counting matching lines checks that the miss is reported exactly once.
    EXPECT_EQ(
        capture.linesWith("INFO", "Attribute was not found: qv:absent", "applyOperation").size(),
        1u)
        << log;
}

TEST_F(TypedAttributes, PositionTexts) {
    // A parent with world scale 2 and a child, both ordinary scene prims.
    const pxr::UsdPrim parent = stage->DefinePrim(SdfPath("/World/Parent"), TfToken("Xform"));
    // Only scale is in the op order, so the parent's world matrix is a uniform scale of 2 with no
    // translation.
    parent.CreateAttribute(TfToken("xformOp:scale"), SdfValueTypeNames->Float3)
        .Set(GfVec3f(2, 2, 2));
    parent.CreateAttribute(TfToken("xformOpOrder"), SdfValueTypeNames->TokenArray)
        .Set(VtArray<TfToken>{TfToken("xformOp:scale")});
    stage->DefinePrim(SdfPath("/World/Parent/Child"));
    stage->DefinePrim(SdfPath("/World/Free"));

    // Identity with translation 10, 20, 30 in the last row, the row-vector layout. scaled keeps
    // that translation but has 2 on the diagonal.
    const GfMatrix4d moved(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1);
    const GfMatrix4d scaled(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1);
    const std::string numbers = "1,0,0,0,0,1,0,0,0,0,1,0,10,20,30,1";
    struct Case {
        std::string path;
        std::string text;
        bool written;
        GfMatrix4d expected;
    };
    // On the child, MTX yields exactly the given numbers, while WRL yields the parent's scale of 2
    // on the diagonal. The last case fills like Matrix3d: after 1 and 2, every remaining entry
    // repeats 2.
    const std::vector<Case> cases = {
        {"/World/Parent/Child", "MTX:" + numbers, true, moved},
        {"/World/Parent/Child", "WRL:a:b:c:" + numbers, true, scaled},
        {"/World/Free", "WRL:a:b:c:" + numbers, true, moved},  // "/World" has no scale
        {"/World/Free", "MTX:1,2", true,
         GfMatrix4d(1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2)},
    };
    // Each case is judged only by the world matrix read back from the runtime prim.
    for (const Case& c : cases) {
        apply(c.path, "position", c.text, 1, "");
        GfMatrix4d matrix;
        ASSERT_TRUE(worldMatrix(runtimePrim(c.path), matrix)) << c.text;
        EXPECT_EQ(matrix, c.expected) << c.path << " " << c.text;
    }

    // Unknown kinds write nothing and log nothing; bad numbers raise.
    stage->DefinePrim(SdfPath("/World/Untouched"));
    {
        LogCapture capture(LogCapture::kStandardOutput);
        // "ABC" is no known kind, so the write is dropped without output.
        apply("/World/Untouched", "position", "ABC:1,2,3", 1, "");
        capture.stop();
        EXPECT_EQ(capture.text(), "");
    }
    GfMatrix4d none;
    // A false result means no matrix was ever written to the prim.
    EXPECT_FALSE(worldMatrix(runtimePrim("/World/Untouched"), none));
    EXPECT_THROW(apply("/World/Untouched", "position", "MTX:1,x", 1, ""), std::invalid_argument);
    // 1e999 exceeds the range of double, so the conversion reports out_of_range. In the line
    // before, "x" is not a number and gives invalid_argument.
    EXPECT_THROW(apply("/World/Untouched", "position", "MTX:1e999", 1, ""), std::out_of_range);
    // Neither throwing write left a matrix behind.
    EXPECT_FALSE(worldMatrix(runtimePrim("/World/Untouched"), none));
}
