/*
 * Tests the FLAC reader against files that the reference flac encoder makes at run time and
 * against shared test data files. Each generated file starts from samples made by
 * test::makeSamples, which are packed to PCM and wrapped in a WAV, so the PCM that readAll pulls
 * from the reader can be compared byte for byte with the source. Other tests cover the format
 * text, 8-bit conversion, seeking, durations taken from STREAMINFO, tags, and opening through
 * TDecManager. Files from other tools must either read as stated or be refused. The flac and
 * metaflac tools are run through test::run.
 */
#include "formats/flac/flac_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "formats/reader_table.h"
#include "support/pcmgen.h"
#include "support/readerpump.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::Decoded;
using test::readAll;
using test::TempDir;

// A FLAC file made by the reference encoder from a WAV of known samples.
struct Source {
    // The depth may fall between byte widths (12, 20). The reader is expected to widen it to the
    // whole-byte container.
    int bits;  // depth in the FLAC stream
    int channels;
    // Extra flac options, placed before the input file name on the command line.
    std::vector<std::string> options;
    // Used as the test name, so it may hold only letters, digits and underscores.
    std::string label;
};

class FlacFromReferenceEncoder : public testing::TestWithParam<Source> {};

TEST_P(FlacFromReferenceEncoder, DeliversTheSamplesBitExactInTheDeliveredWidth) {
    const auto& s = GetParam();
    TempDir dir;
    const int rate = 44100, frames = 30000;
    // Rounds the depth up to whole bytes: 12 → 16, 20 → 24, while 8 and 24 stay as they are.
    const int container = (s.bits + 7) / 8 * 8;
    const auto samples = test::makeSamples(s.bits, s.channels, frames, 7);
    // Depths between the byte widths sit left-justified in their container: exactly the
    // widened PCM the reader is to deliver.
    const auto pcm = test::packPcm(samples, container, container - s.bits);
    // The WAV carries both the container width and the real depth, so the encoder can store s.bits
    // rather than the container width.
    test::writeFile(dir.file("in.wav"), test::wavFile(pcm, container, s.channels, rate, s.bits));
    std::vector<std::string> cmd{"flac", "-s", "-f", "-o", dir.file("in.flac")};
    cmd.insert(cmd.end(), s.options.begin(), s.options.end());
    cmd.push_back(dir.file("in.wav"));
    const auto made = test::run(cmd);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Confirms that the stream really holds the requested depth, so the 12- and 20-bit rows do
    // exercise the widening.
    ASSERT_EQ(test::run({"metaflac", "--show-bps", dir.file("in.flac")}).out,
              std::to_string(s.bits) + "\n");

    TFLACReader reader(dir.file("in.flac"));
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getChannels(), s.channels);
    EXPECT_EQ(reader.getSampleRate(), rate);
    EXPECT_EQ(reader.getBitsPerSample(), container);
    // Indexed by container bytes: 8 bits → index 1, 16 → 2, 24 → 3. These rows reach only those
    // three entries.
    const int32_t expectedType[] = {0, 1, 2, 4, 8};
    EXPECT_EQ(reader.getSampleType(), expectedType[container / 8]);
    EXPECT_EQ(reader.getFormatTag(), 1);
    // Whole seconds: 30000 / 44100 truncates to 0.
    EXPECT_EQ(reader.getDuration(), frames / rate);
    const auto d = readAll(reader);
    EXPECT_TRUE(d.endedCleanly);
    EXPECT_TRUE(d.progressMonotonic);
    // More than one block proves the PCM came through repeated reads rather than a single call.
    EXPECT_GT(d.blocks, 1);
    EXPECT_TRUE(d.pcm == pcm) << "delivered " << d.pcm.size() << " of " << pcm.size() << " bytes";
}

// The 100000-character comment pushes the audio far behind the metadata, the no_padding row drops
// the padding and seek table, the large_blocks row needs --lax for its block size, and twelve_bit
// and twenty_bit test left-justified widening. Each test is named by its label.
INSTANTIATE_TEST_SUITE_P(
    Variants, FlacFromReferenceEncoder,
    testing::Values(Source{16, 2, {}, "default_padding"},
                    Source{16, 1, {"--no-padding", "--no-seektable"}, "no_padding"},
                    Source{24, 2, {"-T", "COMMENT=" + std::string(100000, 'x')}, "big_comment"},
                    Source{8, 1, {"-8"}, "eight_bit"},
                    Source{24, 1, {"--blocksize=16384", "--lax"}, "large_blocks"},
                    Source{12, 2, {}, "twelve_bit"}, Source{20, 1, {}, "twenty_bit"}),
    [](const auto& info) { return info.param.label; });

// Always 16-bit stereo, so every frame is 4 bytes. It uses EXPECT rather than ASSERT because
// gtest's ASSERT macros only compile in functions that return void.
std::string makeFlac(const TempDir& dir, const std::string& name, int rate, int frames,
                     std::vector<std::string> options = {}) {
    test::writeFile(
        dir.file(name + ".wav"),
        test::wavFile(test::packPcm(test::makeSamples(16, 2, frames), 16), 16, 2, rate));
    std::vector<std::string> cmd{"flac", "-s", "-f", "-o", dir.file(name + ".flac")};
    cmd.insert(cmd.end(), options.begin(), options.end());
    cmd.push_back(dir.file(name + ".wav"));
    EXPECT_EQ(test::run(cmd).exitCode, 0);
    return dir.file(name + ".flac");
}

TEST(FlacReader, FormatTextShowsTheCompressionRatio) {
    TempDir dir;
    const auto path = makeFlac(dir, "ratio", 44100, 44100);
    TFLACReader reader(path);
    const double pcmBytes = 44100.0 * 2 * 2;
    // File size over one second of raw 16-bit stereo PCM (176400 bytes), as a rounded percentage.
    // For example, an 88200-byte file gives 50.
    const auto percent = std::llround(std::filesystem::file_size(path) / pcmBytes * 100);
    EXPECT_EQ(reader.getFormatName(), "FLAC : " + std::to_string(percent) + "% ratio");
}

TEST(FlacReader, EightBitValuesBecomeUnsignedBytes) {
    TempDir dir;
    // -128, 0 and 127 as the stream holds them.
    const std::vector<int32_t> samples{-128, 0, 127, -1, 1};
    test::writeFile(dir.file("e.wav"), test::wavFile(test::packPcm(samples, 8), 8, 1, 8000));
    // Without -o, flac writes e.flac next to e.wav.
    ASSERT_EQ(test::run({"flac", "-s", "-f", dir.file("e.wav")}).exitCode, 0);
    TFLACReader reader(dir.file("e.flac"));
    ASSERT_TRUE(reader.isValid());
    // Each stream value plus 128: -128 → 0, 0 → 128, 127 → 255, -1 → 127, 1 → 129.
    EXPECT_EQ(readAll(reader).pcm, (std::vector<uint8_t>{0, 128, 255, 127, 129}));
}

// A reader that starts at a frame (inside a FLAC frame, on a frame's first sample, on
// the last one) delivers exactly the tail a reader from the start delivers; a seek past
// the end fails.
TEST(FlacReader, SeekToFrameDeliversTheExactTail) {
    TempDir dir;
    const int frames = 20000;
    // A block size of 4096 puts FLAC frame starts at multiples of 4096, so the seek targets below
    // land in known places.
    const auto path = makeFlac(dir, "seek", 44100, frames, {"--blocksize=4096"});
    TFLACReader whole(path);
    ASSERT_TRUE(whole.isValid());
    const auto all = readAll(whole).pcm;
    ASSERT_EQ(all.size(), size_t{frames} * 4);
    // 1 and 10000 fall inside a FLAC frame, 4096 is the first sample of the second frame, and
    // frames - 1 is the last sample.
    for (uint64_t from : {uint64_t{1}, uint64_t{4096}, uint64_t{10000}, uint64_t{frames - 1}}) {
        TFLACReader reader(path);
        ASSERT_TRUE(reader.seekToFrame(from)) << from;
        const auto d = readAll(reader);
        EXPECT_TRUE(d.endedCleanly);
        // At 4 bytes per frame the tail starts at byte from * 4. The size check stops a shorter
        // delivery from passing as a prefix match.
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), all.begin() + from * 4, all.end()) &&
                    d.pcm.size() == all.size() - from * 4)
            << "from " << from << ": " << d.pcm.size() << " bytes";
    }
    TFLACReader beyond(path);
    // 20010 lies past the 20000 frames.
    EXPECT_FALSE(beyond.seekToFrame(frames + 10));
}

// Durations must come from the whole count and any rate; a rate below 100 Hz once
// meant a division by zero.
TEST(FlacReader, DurationHoldsForLowRatesAndCountsPast32Bits) {
    TempDir dir;
    {
        // 500 frames at 50 Hz are 10 s, which is 10^8 units of 100 ns, and 500 * 4 = 2000 bytes of
        // PCM.
        const auto path = makeFlac(dir, "slow", 50, 500);
        TFLACReader reader(path);
        ASSERT_TRUE(reader.isValid());
        EXPECT_EQ(reader.getDuration(), 10);
        EXPECT_EQ(reader.getDuration100ns(), 100'000'000);
        EXPECT_EQ(readAll(reader).pcm.size(), 500u * 4);
    }
    {
        // STREAMINFO claims 2^32 + 441000 samples; the frames hold far fewer.
        const auto path = makeFlac(dir, "long", 44100, 4410, {"--no-md5-sum"});
        auto bytes = test::readFile(path);
        const uint64_t claimed = (uint64_t{1} << 32) + 441000;
        // Skipping "fLaC" and the 4-byte metadata block header, bytes[8] starts the STREAMINFO
        // body, which the encoder writes as the first block.
        uint8_t* si = &bytes[8];
        // The 36-bit total sample count has its top 4 bits in the low nibble of byte 13. The high
        // nibble belongs to the bits-per-sample field and is kept.
        si[13] = static_cast<uint8_t>((si[13] & 0xF0) | ((claimed >> 32) & 0x0F));
        // The low 32 bits go big-endian into bytes 14 to 17.
        for (int i = 0; i < 4; ++i) si[14 + i] = static_cast<uint8_t>(claimed >> (24 - 8 * i));
        test::writeFile(path, bytes);
        TFLACReader reader(path);
        ASSERT_TRUE(reader.isValid());
        // (2^32 + 441000) / 44100 = 97391 + 10 = 97401 s. The low 32 bits alone would give only 10
        // s, so this value holds only if all 36 bits are used.
        EXPECT_EQ(reader.getDuration(), static_cast<int32_t>(claimed / 44100));
        const auto d = readAll(reader);
        EXPECT_TRUE(d.endedCleanly);
        // Only the 4410 frames actually present are delivered, and the read still ends cleanly
        // despite the larger claim.
        EXPECT_EQ(d.pcm.size(), 4410u * 4);
        EXPECT_EQ(d.lastProgress, 0);  // every frame lies at the very start of the claim
    }
}

TEST(FlacReader, TagsComeFromTheCommentBlockOrLeaveTheRecord) {
    TempDir dir;
    const auto tagged = makeFlac(dir, "tagged", 44100, 2000);
    // The lower-case "title" key and the non-ASCII values check that field names match in any case
    // and that UTF-8 text passes through.
    ASSERT_EQ(test::run({"metaflac", "--set-tag=title=Grüße aus Köln", "--set-tag=ARTIST=Ærø",
                         "--set-tag=TRACKNUMBER=7/12", "--set-tag=DATE=1999",
                         "--set-tag=GENRE=Jazz", tagged})
                  .exitCode,
              0);
    const auto bare = makeFlac(dir, "bare", 44100, 2000);
    ASSERT_EQ(test::run({"metaflac", "--remove", "--block-type=VORBIS_COMMENT", bare}).exitCode, 0);

    // Prefilled so the test can show whether each field is replaced, cleared or left alone.
    const TagFrame before{"t", "a", "b", "1", "2000", "g"};
    TagFrame tags = before;
    TFLACReader(tagged).getTags(tags);
    // The album has no entry in the comment block and comes back empty: a present block replaces
    // every field, not just the found ones.
    EXPECT_EQ(tags, (TagFrame{"Grüße aus Köln", "Ærø", "", "7/12", "1999", "Jazz"}));
    tags = before;
    TFLACReader(bare).getTags(tags);
    // With no comment block the record is left exactly as it was.
    EXPECT_EQ(tags, before);
}

TEST(FlacReader, ManagerOpensFlacNamesInAnyCase) {
    TempDir dir;
    const auto path = makeFlac(dir, "case", 44100, 1000);
    // An upper-case extension checks that the extension is matched in any case.
    std::filesystem::rename(path, dir.file("Case.FLAC"));
    TDecManager manager;
    manager.registerReaders();
    auto reader = manager.openDecoder(dir.file("Case.FLAC"));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->isValid());
    // A missing file still yields a reader object, which reports itself invalid instead of being
    // null.
    auto missing = manager.openDecoder(dir.file("missing.flac"));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->isValid());
}

// Files written by other tools, with the facts their projects state.
struct Shared {
    std::string file;
    // Whether the reader must accept the file. When false, none of the other facts are checked.
    bool valid;
    int rate, channels, bits;
    int64_t frames;      // samples per channel delivered, -1 when not stated
    bool sameAsFFmpeg;   // a complete stream: the PCM must equal FFmpeg's decoding
    std::string artist;  // "-" when not checked
};

class SharedFlacFiles : public testing::TestWithParam<Shared> {};

TEST_P(SharedFlacFiles, ReadAsStatedOrRefusedCleanly) {
    const auto& s = GetParam();
    TFLACReader reader(test::testdata("flac/" + s.file));
    ASSERT_EQ(reader.isValid(), s.valid);
    if (!s.valid) return;
    EXPECT_EQ(reader.getSampleRate(), s.rate);
    EXPECT_EQ(reader.getChannels(), s.channels);
    EXPECT_EQ(reader.getBitsPerSample(), s.bits);
    if (s.artist != "-") {
        TagFrame tags;
        reader.getTags(tags);
        EXPECT_EQ(tags.artist, s.artist);
    }
    const auto d = readAll(reader);
    EXPECT_TRUE(d.endedCleanly);
    // Bytes per delivered frame, e.g. 2 * 16 / 8 = 4.
    const size_t frameBytes = static_cast<size_t>(s.channels * s.bits / 8);
    if (s.frames >= 0) {
        EXPECT_EQ(d.pcm.size(), static_cast<size_t>(s.frames) * frameBytes);
    }
    if (s.sameAsFFmpeg) {
        // Decoded as s16le, which fits because every row with sameAsFFmpeg set is 16-bit.
        EXPECT_TRUE(d.pcm == test::ffmpegDecode(test::testdata("flac/" + s.file), "s16le"));
    }
}

// The first nine rows are complete files, the next five are truncated or damaged but still
// readable, and the last two must be refused.
INSTANTIATE_TEST_SUITE_P(
    Testdata, SharedFlacFiles,
    testing::Values(Shared{"sinewave.flac", true, 44100, 2, 16, 156556, true, "-"},
                    Shared{"full.flac", true, 44100, 1, 16, 44100, false, "the artist"},
                    Shared{"multiple-vc.flac", true, 44100, 2, 16, 162496, false, "Artist 1"},
                    Shared{"flac_with_id3v2.flac", true, 48000, 2, 16, 68546, true, "Foo artist"},
                    Shared{"zero-sized-padding.flac", true, 44100, 2, 16, 162496, false, "-"},
                    Shared{"mpeg-sync-flac.flac", true, 44100, 2, 16, -1, false, "-"},
                    Shared{"Lavf.flac", true, 44100, 1, 16, -1, false, "-"},
                    Shared{"libFLAC.flac", true, 44100, 1, 16, -1, false, "-"},
                    Shared{"image.flac", true, 44100, 1, 16, 44100, false, "-"},
                    // Cut short or damaged: the claimed length is not all there.
                    Shared{"variable-block.flac", true, 44100, 2, 16, -1, false, "-"},
                    Shared{"md5.flac", true, 44100, 2, 16, -1, false, "-"},
                    Shared{"picture.flac", true, 44100, 2, 16, -1, false, "-"},
                    Shared{"52-overwritten-metadata.flac", true, 44100, 2, 16, -1, false, "-"},
                    Shared{"application_block_last.flac", true, 44100, 2, 16, -1, false, "-"},
                    // No length (a total of 0), and a header cut off inside a block.
                    Shared{"bad-streaminfo.flac", false, 0, 0, 0, -1, false, "-"},
                    Shared{"ooming-header.flac", false, 0, 0, 0, -1, false, "-"}),
    [](const auto& info) {
        // Replaces every character that is not a letter or digit, e.g. "multiple-vc.flac" →
        // "multiple_vc_flac".
        return std::regex_replace(info.param.file, std::regex("[^A-Za-z0-9]"), "_");
    });

}  // namespace
}  // namespace sonomorph
