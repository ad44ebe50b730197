// The capture file: what the writer writes the reader reads back, plain and gzip; a capture cut
// off by a killed writer is reported and its whole frames stay usable; damage is not skipped.

#include <CaptureReader.h>
#include <CaptureWriter.h>

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using QuorvelOmniverseConnector::CaptureReader;
using QuorvelOmniverseConnector::CaptureWriter;

// The reader must return this through sceneParams with the scene path still findable, whatever the
// writer does with the embedded newline.
const std::string kParams =
    "{\"scenePath\": \"/Scenes/Plant.usd\",\n \"popAssets\": []}";  // multi-line, as served

// The label holds escaped quotes, so the byte-for-byte comparison shows that the document is
// stored without being reformatted or re-escaped.
std::string frameDocument(int id, bool full) {
    return "{\"id\": " + std::to_string(id) + ", \"fullFrame\": " + (full ? "true" : "false") +
           ", \"staticsAttributes\": [{\"path\": \"/W\", \"fieldName\": \"qv:label\", \"value\": "
           "\"a \\\"quoted\\\" label\"}], \"staticsVariants\": [], \"populations\": []}";
}

class CaptureFileTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // The process id and the parameter suffix keep plain and gzip runs, and parallel test
        // processes, on separate files. Removing the file first clears leftovers from an aborted
        // run.
        path = ::testing::TempDir() + "capture_file_test_" + std::to_string(getpid()) + GetParam();
        std::remove(path.c_str());
    }
    void TearDown() override { std::remove(path.c_str()); }

    // Frame i is stamped at 0.5*i seconds with id 10+i, and only frame 0 is a full frame. The
    // checks around the loop show that the capture lives under partialPath until close renames it
    // into place.
    void writeFrames(int count) {
        CaptureWriter writer(path);
        ASSERT_TRUE(writer.open("127.0.0.1:1", kParams)) << writer.error();
        // Written under the temporary name until closed.
        EXPECT_TRUE(std::ifstream(writer.partialPath()).good());
        EXPECT_FALSE(std::ifstream(path).good());
        for (int i = 0; i < count; ++i) {
            // An ASSERT in this helper only leaves the helper, so the calling test keeps running
            // after a failed write.
            ASSERT_TRUE(writer.writeFrame(0.5 * i, 10 + i, i == 0, frameDocument(10 + i, i == 0)));
        }
        ASSERT_TRUE(writer.close()) << writer.error();
        EXPECT_FALSE(std::ifstream(writer.partialPath()).good());
    }

    // The file's content before compression.
    std::string plainContent() {
        // gzread also passes non-gzip files through unchanged, so this one reader serves both the
        // plain and the gzip parameters.
        gzFile file = gzopen(path.c_str(), "rb");
        std::string content;
        char buffer[4096];
        int read = 0;
        while ((read = gzread(file, buffer, sizeof buffer)) > 0) {
            content.append(buffer, static_cast<size_t>(read));
        }
        gzclose(file);
        return content;
    }
    void rewrite(const std::string& content) {
        gzFile file = gzopen(
            path.c_str(), GetParam()[0] == '.' && std::string(GetParam()) == ".gz" ? "wb" : "wbT");
        gzwrite(file, content.data(), static_cast<unsigned>(content.size()));
        gzclose(file);
    }
    // Collects frames until next returns false. A failed open is recorded as a test failure and
    // yields no frames.
    std::vector<CaptureReader::Frame> readAll(CaptureReader& reader) {
        std::vector<CaptureReader::Frame> frames;
        EXPECT_TRUE(reader.open()) << reader.error();
        CaptureReader::Frame frame;
        while (reader.next(frame)) {
            frames.push_back(frame);
        }
        return frames;
    }

    std::string path;
};

TEST_P(CaptureFileTest, WhatIsWrittenReadsBackFrameByFrame) {
    writeFrames(3);
    CaptureReader reader(path);
    const auto frames = readAll(reader);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(reader.truncated());
    EXPECT_TRUE(reader.error().empty()) << reader.error();
    EXPECT_EQ(reader.source(), "127.0.0.1:1");
    EXPECT_NE(reader.sceneParams().find("/Scenes/Plant.usd"), std::string::npos);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(frames[i].seconds, 0.5 * i);
        EXPECT_EQ(frames[i].id, 10 + i);
        EXPECT_EQ(frames[i].fullFrame, i == 0);
        EXPECT_EQ(frames[i].document, frameDocument(10 + i, i == 0));  // byte for byte
    }
}

TEST_P(CaptureFileTest, CutOffLastLineIsReportedAndTheFramesBeforeItStay) {
    writeFrames(3);
    const std::string content = plainContent();
    rewrite(content.substr(0, content.size() - 25));  // a writer killed inside the last line
    CaptureReader reader(path);
    EXPECT_EQ(readAll(reader).size(), 2u);
    EXPECT_TRUE(reader.truncated());
    EXPECT_NE(reader.error().find("line 4 is cut off"), std::string::npos) << reader.error();
}

TEST_P(CaptureFileTest, DamagedLineInTheMiddleEndsTheFramesWithoutSkippingIt) {
    writeFrames(3);
    std::string content = plainContent();
    const size_t third = content.find("\n{\"t\":0.5");
    content.insert(third + 1, "garbage\n");
    rewrite(content);
    CaptureReader reader(path);
    EXPECT_EQ(readAll(reader).size(), 1u);  // a later frame would build on a lost one
    EXPECT_FALSE(reader.truncated());
    EXPECT_NE(reader.error().find("line 3 is not a frame record"), std::string::npos)
        << reader.error();
}

TEST_P(CaptureFileTest, FileWithoutHeaderIsRefused) {
    // Each malformed header is paired with the error text the reader must give for it. The file is
    // rewritten for every case.
    const struct {
        const char* content;
        const char* message;
    } cases[] = {
        {"", "no complete header line"},
        {"{\"format\": \"quorvel-capture\", \"version\": 1", "no complete header line"},
        {"{\"format\": \"other\"}\n", "not a capture file"},
        {"{\"format\": \"quorvel-capture\", \"version\": 2, \"sceneParams\": {}}\n",
         "unsupported capture version"},
        {"{\"format\": \"quorvel-capture\", \"version\": 1}\n", "no scene-parameters document"},
    };
    for (const auto& c : cases) {
        rewrite(c.content);
        CaptureReader reader(path);
        EXPECT_FALSE(reader.open()) << c.content;
        EXPECT_NE(reader.error().find(c.message), std::string::npos) << reader.error();
    }
}

TEST_P(CaptureFileTest, WriterRefusesTextThatIsNotJson) {
    CaptureWriter writer(path);
    // The second argument is the scene-parameters text. After the refused open, close must leave
    // neither the final file nor the partial file behind.
    EXPECT_FALSE(writer.open("h:1", "not json\nat all"));
    EXPECT_NE(writer.error().find("not a JSON document"), std::string::npos);
    writer.close();
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_FALSE(std::ifstream(writer.partialPath()).good());
}

// Runs every test twice, with the suffix reaching the file path through SetUp and the write mode
// through rewrite.
INSTANTIATE_TEST_SUITE_P(PlainAndGzip, CaptureFileTest, ::testing::Values(".jsonl", ".gz"),
                         [](const auto& info) {
                             return std::string(info.param) == ".gz" ? "gzip" : "plain";
                         });

}  // namespace
