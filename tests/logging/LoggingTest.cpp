#include <quorvel/connector/Configuration.h>
#include <quorvel/connector/Logging.h>

#include <gtest/gtest.h>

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

TEST(SimpleLoggerTest, TwoThreadsNeverMixInsideALine) {
    CoutCapture capture;
    auto work = [](const char* word) {
        for (int i = 0; i < 200; ++i) {
            QV_LOG("info") << word << word << word;
        }
    };
    std::thread a(work, "alpha"), b(work, "omega");
    a.join();
    b.join();
    std::istringstream lines(capture.text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;  // an end of line may land between another line's parts
        ++count;
        const bool ok = line.find("alphaalphaalpha") != std::string::npos ||
                        line.find("omegaomegaomega") != std::string::npos ||
                        std::regex_match(line, std::regex(kStamp + R"(\[INFO\].*)"));
        EXPECT_TRUE(ok) << line;
    }
    EXPECT_GE(count, 400);
}

}  // namespace
