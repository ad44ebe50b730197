/*
 * Tests the default Configuration values and the line SimpleLogger writes: a bracketed timestamp,
 * the level upper-cased, function:line, then the streamed message and one newline. LogCapture
 * collects the output, from std::cout or, in the threaded test, from the real standard output, and
 * parses it back into level, function, line and message.
 */
#include <quorvel/connector/Configuration.h>
#include <quorvel/connector/Logging.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace {

using QuorvelOmniverseConnector::Configuration;
using QuorvelOmniverseConnector::SimpleLogger;
using qvtest::LogCapture;

// Matches only the shape of the timestamp, so the tests pass at any clock time.
const std::string kStamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])";

TEST(ConfigurationTest, DefaultsMatchTheSettingsTable) {
    const Configuration c;
    EXPECT_EQ(c.frameTime, 30);
    EXPECT_EQ(c.frameCacheSize, 150);
    EXPECT_EQ(c.framePreloadTime, 1000);
    EXPECT_EQ(c.frameCacheRerequestFrameCount, 1000);
    EXPECT_FALSE(c.showHelp || c.exportScene || c.flatten || c.verboseLogging);
    EXPECT_TRUE(c.scenePath.empty() && c.output.empty() && c.password.empty());
    EXPECT_EQ(c.host, "localhost");
    // The port is held as text, not as a number.
    EXPECT_EQ(c.port, "4566");
    EXPECT_TRUE(c.valid);
}

TEST(SimpleLoggerTest, LineFormatAndLevelCasing) {
    struct Case {
        const char* level;
        const char* printed;
    };
    for (const Case& c : {Case{"error", "ERROR"}, Case{"info", "INFO"}, Case{"Info", "INFO"},
                          Case{"warn-2.x", "WARN-2.X"}, Case{"", ""}}) {
        LogCapture capture;
        // The line is complete by the end of this statement, since the capture is read right after
        // it.
        SimpleLogger(c.level, "prepare", 32) << "Failed " << 7 << ' ' << 1.5;
        // Dots and dashes in the level are backslash-escaped ($& is the matched character), so
        // WARN-2.X becomes WARN\-2\.X and matches literally; the empty level leaves an empty []
        // pair.
        const std::regex expected(kStamp + R"(\[)" +
                                  std::regex_replace(c.printed, std::regex(R"([.\-])"), R"(\$&)") +
                                  R"(\]\[prepare:32\] Failed 7 1\.5\n)");
        EXPECT_TRUE(std::regex_match(capture.text(), expected))
            << c.level << ": " << capture.text();
        const std::vector<LogCapture::Line> lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << capture.text();
        EXPECT_EQ(lines[0].level, c.printed);
        EXPECT_EQ(lines[0].function, "prepare");
        EXPECT_EQ(lines[0].line, 32);
        EXPECT_EQ(lines[0].message, "Failed 7 1.5");
    }
}

TEST(SimpleLoggerTest, EmptyLoggerPrintsPrefixOnly) {
    LogCapture capture;
    { SimpleLogger("info", "f", 1); }
    EXPECT_TRUE(std::regex_match(capture.text(), std::regex(kStamp + R"(\[INFO\]\[f:1\] \n)")))
        << capture.text();
}

TEST(SimpleLoggerTest, ManipulatorAddsNewlineInsideTheLine) {
    LogCapture capture;
    QV_LOG("info") << "Attribute was not found: "
                   << "color" << std::endl
                   << "next";
    const std::string text = capture.text();
    // TestBody is the function gtest generates for this test, and QV_LOG records it as the caller.
    EXPECT_NE(text.find("][INFO][TestBody:"), std::string::npos) << text;
    // std::endl becomes part of the message text rather than closing the record; the record still
    // ends with a single newline.
    EXPECT_EQ(text.substr(text.find("] Attr")), "] Attribute was not found: color\nnext\n");
    // Read back, the part after the newline belongs to the same line.
    const std::vector<LogCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(lines[0].message, "Attribute was not found: color\nnext");
    EXPECT_EQ(capture.countLines("INFO", "not found: color"), 1u);
    EXPECT_EQ(capture.countLines("ERROR", "not found: color"), 0u);
}

// Two threads log at once through the real standard output (redirected to a file): every
// message arrives whole, because each line is one insertion.
TEST(SimpleLoggerTest, TwoThreadsNeverMixInsideALine) {
    LogCapture capture(LogCapture::kStandardOutput);
    auto work = [](const char* word) {
        for (int i = 0; i < 200; ++i) {
            QV_LOG("info") << word << '-' << i << '-' << word;
        }
    };
    std::thread a(work, "alpha"), b(work, "omega");
    a.join();
    b.join();
    // The capture stops only after both threads are joined, so every line is in the text before it
    // is searched.
    capture.stop();

    const std::string text = capture.text();
    for (const char* word : {"alpha", "omega"}) {
        for (int i = 0; i < 200; ++i) {
            // Each word sits at both ends with the index between, so a line split by the other
            // thread's output would not be found.
            const std::string message =
                "] " + std::string(word) + '-' + std::to_string(i) + '-' + word;
            EXPECT_NE(text.find(message), std::string::npos) << message;
        }
    }
}

}  // namespace
