/*
 * Exercises TVQFReader, the TwinVQ decoder, through its format getters, getTags and readBlock.
 * Decoded output is compared byte for byte with ffmpeg's s16le decode of the same file, and
 * readAll from the reader pump drains a reader and reports how the stream ended and how progress
 * moved. Damaged copies of the sample must end in a refused reader, a clean end or a ReaderError.
 */
#include "formats/vqf/vqf_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "formats/reader_table.h"
#include "support/readerpump.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::readAll;
using test::TempDir;

// Each test opens its own reader on this path; no reader is shared between tests.
const std::string kSample = test::testdata("vqf/vqfsample.vqf");

TEST(VqfReader, SharedSampleDecodesAsFfmpegDoes) {
    TVQFReader reader(kSample);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getFormatName(), "TwinVQ : 48Kb/s");
    // The header's 178.553 seconds, rounded to whole seconds.
    EXPECT_EQ(reader.getDuration(), 179);
    EXPECT_EQ(reader.getChannels(), 2);
    EXPECT_EQ(reader.getSampleRate(), 22050);
    EXPECT_EQ(reader.getBitsPerSample(), 16);
    EXPECT_EQ(reader.getSampleType(), kSampleS16);
    // Tag 1 and signed 16-bit samples describe the decoded PCM the reader delivers.
    EXPECT_EQ(reader.getFormatTag(), 1);
    const auto d = readAll(reader);
    EXPECT_TRUE(d.endedCleanly);
    EXPECT_TRUE(d.progressMonotonic);
    EXPECT_EQ(d.lastProgress, 100);
    const auto reference = test::ffmpegDecode(kSample, "s16le");
    EXPECT_EQ(d.pcm.size(), reference.size());
    EXPECT_TRUE(d.pcm == reference) << "the PCM differs from ffmpeg's decode";
}

TEST(VqfReader, TagsAreTheTextChunksAndTheFixedValues) {
    TagFrame tags;
    TVQFReader(kSample).getTags(tags);
    const auto today = std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    // Title and artist come from the sample's text chunks; album is empty, the track "0", the year
    // the current one and the genre "Unknown".
    EXPECT_EQ(tags, (TagFrame{"kukin215", "Jury Kukin", "", "0",
                              std::to_string(static_cast<int>(today.year())), "Unknown"}));
}

TEST(VqfReader, TwoReadersDecodeSideBySide) {
    TVQFReader first(kSample);
    TVQFReader second(kSample);
    std::vector<uint8_t> a, b;
    // Reads alternate between the two readers so that any state they shared would make their
    // streams differ; 40 blocks from each must match each other and the start of ffmpeg's decode.
    for (int i = 0; i < 40; ++i) {
        const uint8_t* block = nullptr;
        int32_t size = 0;
        ASSERT_EQ(first.readBlock(block, size), 0);
        a.insert(a.end(), block, block + size);
        ASSERT_EQ(second.readBlock(block, size), 0);
        b.insert(b.end(), block, block + size);
    }
    EXPECT_TRUE(a == b);
    const auto reference = test::ffmpegDecode(kSample, "s16le");
    EXPECT_TRUE(std::equal(a.begin(), a.end(), reference.begin()));
}

TEST(VqfReader, DamagedFilesNeverCrash) {
    TempDir dir;
    const auto whole = test::readFile(kSample);
    struct Damage {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Damage> cases;
    // Cut points: 8 ends at the magic and version, 111 is the sample's audio offset and 116 lies
    // just past it, so the header is whole but the audio barely begins.
    for (size_t cut : {8, 40, 111, 116, 5000}) {
        cases.push_back({"cut" + std::to_string(cut) + ".vqf",
                         std::vector<uint8_t>(whole.begin(), whole.begin() + cut)});
    }
    auto flipped = std::vector<uint8_t>(whole.begin(), whole.begin() + 60000);
    // Every 997th byte from offset 200 is XORed, past the 111-byte header, so the damage falls in
    // the audio.
    for (size_t at = 200; at < flipped.size(); at += 997) flipped[at] ^= 0x5A;
    cases.push_back({"flipped.vqf", flipped});
    auto badRate = std::vector<uint8_t>(whole.begin(), whole.begin() + 30000);
    badRate[35] = 99;  // a rate code the decoder refuses
    cases.push_back({"rate.vqf", badRate});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir.file(c.name), c.bytes);
        TVQFReader reader(dir.file(c.name));
        // A damaged file may be refused when opened; one that opens must either end cleanly or
        // throw ReaderError, and either outcome passes.
        if (!reader.isValid()) continue;
        try {
            const auto d = readAll(reader);
            EXPECT_TRUE(d.endedCleanly);
        } catch (const ReaderError&) {
        }
    }
    // Begins with "TW" but not with the TWIN magic.
    test::writeFile(dir.file("text.vqf"), std::string("TWEEDLEDUM and TWEEDLEDEE"));
    EXPECT_FALSE(TVQFReader(dir.file("text.vqf")).isValid());
    TDecManager manager;
    manager.registerReaders();
    // For a missing file with an upper-case extension the manager still hands back a reader, which
    // reports itself invalid.
    auto r = manager.openDecoder(dir.file("Missing.VQF"));
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->isValid());
}

}  // namespace
}  // namespace sonomorph
