// The track reader's range over an inner reader's blocks, and finding the file a sheet
// names.
#include "formats/cue/cue_album.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "formats/reader_table.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;

// 16-bit stereo frames whose left sample is the frame's number, in blocks of the given
// sizes in turn (an empty block among them).
class RampReader : public TBasicDecoder {
  public:
    // The format is fixed at 16-bit stereo, 44100 Hz, and the reader is marked valid, so the range
    // reader sees a well-formed inner reader.
    RampReader(int64_t frames, std::vector<int32_t> blocks)
        : frames_(frames), blocks_(std::move(blocks)) {
        channels_ = 2;
        sampleRate_ = 44100;
        bitsPerSample_ = 16;
        sampleType_ = kSampleS16;
        valid_ = true;
    }
    // Returns 1 once every frame has been given. Otherwise it delivers the next size in the cycle,
    // cut to what remains: with 1000 frames and blocks {333}, the fourth block holds 1 frame. A
    // size of 0 gives an empty block that still returns 0.
    int32_t readBlock(const uint8_t*& block, int32_t& size) override {
        if (at_ >= frames_) return 1;
        const int64_t n = std::min<int64_t>(blocks_[turn_++ % blocks_.size()], frames_ - at_);
        buffer_.resize(static_cast<size_t>(n) * 4);
        for (int64_t i = 0; i < n; ++i) {
            const auto v = static_cast<int16_t>(at_ + i);
            std::memcpy(&buffer_[static_cast<size_t>(i) * 4], &v, 2);
            std::memcpy(&buffer_[static_cast<size_t>(i) * 4 + 2], &v, 2);
        }
        at_ += n;
        block = buffer_.data();
        size = static_cast<int32_t>(n * 4);
        return 0;
    }
    int64_t getStatedFrames() override { return frames_; }

  private:
    int64_t frames_;
    std::vector<int32_t> blocks_;
    // turn_ counts delivered blocks and picks the next size by its remainder over the list's
    // length. at_ is the number of the next frame to deliver.
    size_t turn_ = 0;
    int64_t at_ = 0;
};

// Each case checks the stated frame count and that the left samples come out exactly as start,
// start+1, … up to the end. It also checks that the tags pass through and what progress reads. An
// end of -1 means up to the end of the inner stream.
TEST(CueTrackReader, DeliversExactlyItsRangeWhateverTheBlocks) {
    const struct {
        int64_t start;
        int64_t end;
        std::vector<int32_t> blocks;
    } cases[] = {
        {0, 1000, {100}},        {0, -1, {333}},     {250, 750, {100}},
        {251, 749, {7, 0, 300}}, {999, -1, {1000}},  {0, 1, {1}},
        {400, 400, {64}},        {900, 1500, {128}},  // past the end: stops there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
        TagFrame tags;
        tags.title = "T";
        auto reader =
            makeRangeReader(std::make_unique<RampReader>(1000, c.blocks), c.start, c.end, tags);
        // These are the frames really expected, with the end cut to the inner 1000. For 900 to
        // 1500 that gives 100 frames, while the stated count stays 1500 - 900 = 600.
        const int64_t end = c.end < 0 ? 1000 : std::min<int64_t>(c.end, 1000);
        if (c.end >= 0)
            EXPECT_EQ(reader->getStatedFrames(), c.end - c.start);
        else
            EXPECT_EQ(reader->getStatedFrames(), 1000 - c.start);
        std::vector<int16_t> got;
        const uint8_t* block = nullptr;
        int32_t size = 0;
        // Reads until a non-zero return. Every block must hold whole 4-byte frames, and only the
        // left sample of each frame is kept for comparison.
        while (reader->readBlock(block, size) == 0) {
            ASSERT_EQ(size % 4, 0);
            for (int32_t i = 0; i < size; i += 4) {
                int16_t v = 0;
                std::memcpy(&v, block + i, 2);
                got.push_back(v);
            }
        }
        ASSERT_EQ(static_cast<int64_t>(got.size()), end - c.start);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], static_cast<int16_t>(c.start + static_cast<int64_t>(i)));
        TagFrame seen;
        reader->getTags(seen);
        EXPECT_EQ(seen.title, "T");
        const int64_t stated = reader->getStatedFrames();
        // Progress is expected as delivered frames × 100 / stated frames, or 0 when the stated
        // count is 0, as for 400 to 400. The run past the end gives 100 × 100 / 600 = 16, not 100.
        EXPECT_EQ(reader->getProgress(), stated > 0 ? (end - c.start) * 100 / stated : 0);
    }
}

// One-byte files are laid out so that a name from the sheet is found ignoring case, with
// backslashes as separators, with a drive-and-folder prefix dropped, or under another extension.
// An unmatched name and an empty name both give an empty string.
TEST(CueFile, FoundAsWrittenInOtherCaseOrWithAnotherExtension) {
    TempDir dir;
    TDecManager manager;
    // The readers must be registered for resolveCueFile to accept reencoded.flac and pass over
    // reencoded.txt.
    manager.registerReaders();
    for (const char* name :
         {"exact.wav", "Mixed.WAV", "reencoded.flac", "reencoded.txt", "sub/in.wav"}) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        writeFile(dir.file(name), std::string("x"));
    }
    const std::string folder = dir.path().string() + "/";
    const struct {
        const char* written;
        std::string found;
    } cases[] = {
        {"exact.wav", folder + "exact.wav"},
        {"mixed.wav", folder + "Mixed.WAV"},
        {"REENCODED.wav", folder + "reencoded.flac"},  // not the .txt: no reader claims it
        {"sub\\in.wav", folder + "sub/in.wav"},
        {"C:\\Music\\exact.wav", folder + "exact.wav"},
        {"gone.wav", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveCueFile(manager, folder, c.written), c.found) << c.written;
}

// A two-digit number is expected, then " - " and the title, with '/' replaced by '_'. An empty
// title gives the number alone, and a 400-character title is cut so the name stays within 240
// bytes.
TEST(CueTrackName, NumberTitleAndSafeCharacters) {
    EXPECT_EQ(cueTrackName(3, "Title"), "03 - Title");
    EXPECT_EQ(cueTrackName(12, "a/b"), "12 - a_b");
    EXPECT_EQ(cueTrackName(7, ""), "07");
    EXPECT_LE(cueTrackName(1, std::string(400, 'x')).size(), 240u);
}

}  // namespace
}  // namespace sonomorph
