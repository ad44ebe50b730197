#include <quorvel/connector/Configuration.h>
#include <quorvel/connector/Logging.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using QuorvelOmniverseConnector::Configuration;
using QuorvelOmniverseConnector::SimpleLogger;

// Captures std::cout for the lifetime of the object.
class CoutCapture {
  public:
    CoutCapture() : _old(std::cout.rdbuf(_buffer.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(_old); }
    std::string text() const { return _buffer.str(); }

  private:
    std::ostringstream _buffer;
    std::streambuf* _old;
};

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
        CoutCapture capture;
        SimpleLogger(c.level, "prepare", 32) << "Failed " << 7 << ' ' << 1.5;
        const std::regex expected(kStamp + R"(\[)" +
                                  std::regex_replace(c.printed, std::regex(R"([.\-])"), R"(\$&)") +
                                  R"(\]\[prepare:32\] Failed 7 1\.5\n)");
        EXPECT_TRUE(std::regex_match(capture.text(), expected))
            << c.level << ": " << capture.text();
    }
}

TEST(SimpleLoggerTest, EmptyLoggerPrintsPrefixOnly) {
    CoutCapture capture;
    { SimpleLogger("info", "f", 1); }
    EXPECT_TRUE(std::regex_match(capture.text(), std::regex(kStamp + R"(\[INFO\]\[f:1\] \n)")))
        << capture.text();
}

TEST(SimpleLoggerTest, ManipulatorAddsNewlineInsideTheLine) {
    CoutCapture capture;
    QV_LOG("info") << "Attribute was not found: "
                   << "color" << std::endl
                   << "next";
    const std::string text = capture.text();
    EXPECT_NE(text.find("][INFO][TestBody:"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("] Attr")), "] Attribute was not found: color\nnext\n");
}

// Two threads log at once through the real standard output (redirected to a file): every
// message arrives whole, because each line is one insertion.
TEST(SimpleLoggerTest, TwoThreadsNeverMixInsideALine) {
    char path[] = "/tmp/qv_logging_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    std::cout.flush();
    const int savedStdout = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(file, STDOUT_FILENO), 0);
    auto work = [](const char* word) {
        for (int i = 0; i < 200; ++i) {
            QV_LOG("info") << word << '-' << i << '-' << word;
        }
    };
    std::thread a(work, "alpha"), b(work, "omega");
    a.join();
    b.join();
    std::cout.flush();
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(file);

    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    for (const char* word : {"alpha", "omega"}) {
        for (int i = 0; i < 200; ++i) {
            const std::string message =
                "] " + std::string(word) + '-' + std::to_string(i) + '-' + word;
            EXPECT_NE(text.find(message), std::string::npos) << message;
        }
    }
}

}  // namespace
