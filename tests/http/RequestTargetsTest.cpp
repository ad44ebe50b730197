/*
 * Checks the request targets that RequestTargets builds: each path with its fixed query keys, the
 * password or key appended as given, and the speed formatted as printf's %f in the C locale. Table
 * tests cover the literal shapes and notable floats. A seeded loop compares the speed text with
 * snprintf over raw bit patterns. One test switches LC_NUMERIC to a comma locale to show the speed
 * text does not follow it.
 */
#include <quorvel/connector/RequestTargets.h>

#include "TempDir.h"
#include "TestUtilities.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

using QuorvelOmniverseConnector::RequestTargets;

TEST(RequestTargetsTest, ValuesAreAppendedVerbatim) {
    struct Case {
        std::string built;
        std::string expected;
    };
    // Holds the query delimiters and a space; the expected targets show they go in exactly as
    // given, with no percent-encoding.
    const std::string odd = "a&b#c%d e+f=g/h?";
    const Case cases[] = {
        {RequestTargets::connect("pw"), "/connect?version=2&password=pw"},
        {RequestTargets::connect(odd), "/connect?version=2&password=" + odd},
        {RequestTargets::connect(""), "/connect?version=2&password="},
        {RequestTargets::sceneParams("k1"), "/omni_params?authKey=k1"},
        {RequestTargets::sceneParams(""), "/omni_params?authKey="},
        {RequestTargets::frame("k1", true), "/omni_frame?authKey=k1&fullframe=true"},
        {RequestTargets::frame("k1", false), "/omni_frame?authKey=k1&fullframe=false"},
        {RequestTargets::frame(odd, false), "/omni_frame?authKey=" + odd + "&fullframe=false"},
        {RequestTargets::startStop("k1"), "/omni_start_stop?authKey=k1"},
        {RequestTargets::setSpeed("k1", 2.0f), "/omni_set_speed?authKey=k1&speed=2.000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(RequestTargetsTest, SpeedIsWrittenLikePrintfPercentF) {
    struct Case {
        float speed;
        const char* text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The expected texts follow glibc's %f: six decimals from the value widened to double, and nan
    // or inf with a minus sign only when the sign bit is set.
    const Case cases[] = {
        {2.0f, "2.000000"},
        {-1.5f, "-1.500000"},
        {0.25f, "0.250000"},
        {0.0f, "0.000000"},
        {-0.0f, "-0.000000"},
        {0.1f, "0.100000"},                // widened to 0.100000001490116...
        {1e-7f, "0.000000"},               // below the sixth decimal
        {0.0000006f, "0.000001"},          // rounds up at the sixth decimal
        {16777217.0f, "16777216.000000"},  // not representable: the float's own value
        {1e10f, "10000000000.000000"},
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440.000000"},
        {std::nanf(""), "nan"},
        {-std::nanf(""), "-nan"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RequestTargets::setSpeed("k", c.speed),
                  std::string("/omni_set_speed?authKey=k&speed=") + c.text)
            << "speed " << c.speed;
    }
}

// Same text as printf itself over a spread of floats of every magnitude (C locale).
TEST(RequestTargetsTest, SpeedMatchesPrintfAcrossMagnitudes) {
    const std::string prefix = "/omni_set_speed?authKey=k&speed=";
    uint32_t bits = 12345;
    for (int i = 0; i < 20000; ++i) {
        bits = bits * 1664525u + 1013904223u;  // a fixed sequence: every run checks the same set
        float speed;
        // Reinterprets the 32 bits as a float, so the run reaches subnormals, NaNs, infinities and
        // every exponent, not only hand-picked values.
        std::memcpy(&speed, &bits, sizeof speed);
        char printed[64];
        std::snprintf(printed, sizeof printed, "%f", static_cast<double>(speed));
        // ASSERT stops at the first mismatch, so one wrong rule gives one report instead of
        // thousands; the bits identify the failing value.
        ASSERT_EQ(RequestTargets::setSpeed("k", speed), prefix + printed) << "bits " << bits;
    }
}

// A host application may switch the C locale to one with a decimal comma; the simulator still
// needs a decimal point.
TEST(RequestTargetsTest, SpeedKeepsTheDecimalPointUnderACommaLocale) {
    qvtest::TempDir dir;
    // localedef compiles the locale into the scratch folder, so no installed locale is needed;
    // LOCPATH then points setlocale at it.
    if (!qvtest::runCommand("localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") +
                            " >/dev/null 2>&1")) {
        GTEST_SKIP() << "cannot build a de_DE locale here";
    }
    setenv("LOCPATH", dir.path().c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "the de_DE locale does not load";
    }
    // snprintf under the new locale shows the comma is really active; otherwise a passing target
    // check would prove nothing.
    char printed[32];
    std::snprintf(printed, sizeof printed, "%f", 2.5);
    const std::string target = RequestTargets::setSpeed("k", 2.5f);
    // The locale and LOCPATH are restored before any assertion, so a failure cannot leave later
    // tests running in the comma locale.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");

    ASSERT_EQ(std::string(printed), "2,500000") << "the locale did not take effect";
    EXPECT_EQ(target, "/omni_set_speed?authKey=k&speed=2.500000");
}

}  // namespace
