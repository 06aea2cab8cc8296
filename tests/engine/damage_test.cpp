// When a source counts as damaged: the shortfall against its stated length and the
// damage its reader met, and readers whose file is cut while they read it.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/conversion.h"
#include "formats/reader_table.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// Each case gives frames delivered and stated, the largest block read, the rate and the reader's
// own damage text; an empty expected reason means the source is whole. The tolerance grows with
// the block: 8000 frames short passes with 8192-frame blocks, 8193 does not. A cut source reads
// 445410 / 44100 = 10.1 s of 1411200 / 44100 = 32.0 s, and reader damage follows the shortfall
// after "; ".
TEST(SourceDamage, ShortfallBeyondABlockOrReaderDamageMakesTheReason) {
    struct Case {
        const char* what;
        int64_t delivered, stated, block;
        int32_t rate;
        std::string readerdamage;
        std::string expected;
    };
    // A stated length of -1, a rate of 0 or a surplus each give no reason, so a shortfall is
    // reported only against a known length at a known rate.
    const std::vector<Case> cases{
        {"whole", 1411200, 1411200, 4096, 44100, "", ""},
        {"nothing stated", 10, -1, 4096, 44100, "", ""},
        {"short by the slack", 1411200 - kShortfallSlack, 1411200, 4096, 44100, "", ""},
        {"short by more than the slack", 1411200 - kShortfallSlack - 1, 1411200, 4096, 44100, "",
         "ended at 31.9 s of 32.0 s"},
        {"short by less than a large block", 1411200 - 8000, 1411200, 8192, 44100, "", ""},
        {"short by more than a large block", 1411200 - 8193, 1411200, 8192, 44100, "",
         "ended at 31.8 s of 32.0 s"},
        {"cut to a third", 445410, 1411200, 4096, 44100, "", "ended at 10.1 s of 32.0 s"},
        {"more than stated", 1500000, 1411200, 4096, 44100, "", ""},
        {"no rate", 10, 1411200, 4096, 0, "", ""},
        {"reader damage only", 1411200, 1411200, 4096, 44100, "2 decoding errors",
         "2 decoding errors"},
        {"both", 445410, 1411200, 4096, 44100, "the stream has no end page",
         "ended at 10.1 s of 32.0 s; the stream has no end page"},
    };
    // The case's label is streamed so that a failure names the case that broke.
    for (const auto& c : cases)
        EXPECT_EQ(sourcedamage(c.delivered, c.stated, c.block, c.rate, c.readerdamage), c.expected)
            << c.what;
}

// Zero errors give the empty text, which sourcedamage treats as no reader damage; one error takes
// the singular.
TEST(SourceDamage, DecodingErrorCountsReadAsText) {
    EXPECT_EQ(decodingerrors(0), "");
    EXPECT_EQ(decodingerrors(1), "1 decoding error");
    EXPECT_EQ(decodingerrors(12), "12 decoding errors");
}

// Sources of a minute made by outside tools, read by our readers while the file is cut to
// 30 %: each reader ends early and its stated length tells.
class CutWhileRead : public ::testing::Test {
  protected:
    // Builds the sources once for the whole suite: sox synthesises a 60 s two-tone stereo 16-bit
    // 44.1 kHz WAV, then flac, lame and oggenc encode it, and any tool that fails stops setup with
    // its stderr.
    static void SetUpTestSuite() {
        dir = new TempDir;
        auto r = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir->file("tone.wav"),
                      "synth", "60", "sine", "440", "sine", "660", "gain", "-6"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::vector<std::string>> tools{
            {"flac", "-s", dir->file("tone.wav"), "-o", dir->file("tone.flac")},
            {"lame", "--quiet", "-b", "128", dir->file("tone.wav"), dir->file("tone.mp3")},
            {"oggenc", "-Q", dir->file("tone.wav"), "-o", dir->file("tone.ogg")},
        };
        for (const auto& t : tools) {
            r = run(t);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }
    static void TearDownTestSuite() { delete dir; }
    // Shared by every test of the suite, which only copies from it.
    static inline TempDir* dir = nullptr;
};

TEST_F(CutWhileRead, EveryReaderEndsShortOfItsStatedLength) {
    TDecManager manager;
    manager.registerReaders();
    // Each format is copied into its own fresh folder, so cutting the copy leaves the shared
    // source whole for the next format.
    for (const std::string ext : {"wav", "flac", "mp3", "ogg"}) {
        SCOPED_TRACE(ext);
        TempDir work;
        const std::string path = work.file("tone." + ext);
        fs::copy_file(dir->file("tone." + ext), path);
        auto reader = manager.openDecoder(path);
        ASSERT_TRUE(reader && reader->isValid());
        const int64_t stated = reader->getStatedFrames();
        // 60 s; an MP3 states its encoder delay and padding as well.
        EXPECT_GE(stated, 60 * 44100);
        EXPECT_LE(stated, 60 * 44100 + 3 * 1152);
        EXPECT_EQ(reader->getDamage(), "");

        // Bytes per frame, e.g. 2 channels × 16 bits / 8 = 4, which turns block sizes into frame
        // counts.
        const int32_t frame = reader->getChannels() * reader->getBitsPerSample() / 8;
        int64_t delivered = 0, largest = 0;
        const uint8_t* block = nullptr;
        int32_t size = 0;
        // One block is read before the cut, so the reader has opened the full file and stated its
        // length first.
        ASSERT_EQ(reader->readBlock(block, size), 0);
        delivered += size / frame;
        // Truncates the file to 30 %, about 18 s of the 60 s for the WAV, while the reader still
        // has it open.
        fs::resize_file(path, fs::file_size(path) * 3 / 10);
        // The call cap keeps a reader that never reports its end from hanging the test; the
        // largest block becomes sourcedamage's tolerance.
        for (int calls = 0; calls < 1'000'000 && reader->readBlock(block, size) == 0; ++calls) {
            delivered += size / frame;
            largest = std::max<int64_t>(largest, size / frame);
        }
        EXPECT_LT(delivered, stated / 2);
        EXPECT_GT(delivered, 0);
        const std::string reason =
            sourcedamage(delivered, stated, largest, reader->getSampleRate(), reader->getDamage());
        // The reason must start with the shortfall, and the stated length must show as
        // 60-point-something seconds.
        EXPECT_EQ(reason.rfind("ended at ", 0), 0u) << reason;
        EXPECT_NE(reason.find(" of 60."), std::string::npos) << reason;
    }
}

}  // namespace
}  // namespace sonomorph
