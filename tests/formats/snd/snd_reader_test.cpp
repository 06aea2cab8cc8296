#include "formats/snd/snd_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/reader_table.h"
#include "support/readerpump.h"
#include "support/riffbuilder.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::readAll;
using test::TempDir;

TEST(SndFormatName, PrefixByMajorTypeAndSubtypeText) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0x010002, "WAV: 16 bit"},
        {0x020003, "AIFF: 24 bit"},
        {0x020001, "AIFF: 8 bit"},
        {0x030006, "AU: 32 bit float"},
        {0x080005, "VOC files. 8 bit"},
        {0x050004, "PARIS: 32 bit"},
        {0x0E0010, "PVF: U-Law encoded"},
        {0x100020, "HMM GSM 6.10"},
        {0x0C0007, "Matlab: 64 bit float"},
        {0x0D0042, "Matlab: 24 bit Delta Width Variable Word"},
        {0x160051, "SD2: 16 bit differential PCM (XI only)"},
        // Majors outside the table (CAF is one) give only the space and the subtype.
        {0x180002, " 16 bit"},
        {0x990006, " 32 bit float"},
        // Unknown subtypes append nothing after the space.
        {0x020099, "AIFF: "},
    };
    for (const auto& c : cases) EXPECT_EQ(sndFormatName(c.code), c.text) << std::hex << c.code;
}

// sox or ffmpeg makes the file from a fixed signal; ffmpeg decodes it at the width the
// reader reports, which must match the reader's PCM byte for byte.
struct Made {
    std::string name;                  // file name, its extension chosen from the reader's claims
    std::vector<std::string> command;  // without the output name
    int channels;
    int rate;
    int readerBits;
    int sampleType;
    const char* ffmpegFormat;
    const char* formatName;
};

// 0.57 s of two tones, then noise; the sox encoding options (`-e`, `-t`) in `type`.
std::vector<std::string> sox(int rate, int channels, int bits, std::vector<std::string> type) {
    // Repeatable noise: sox's 16-bit VOC ends in bytes past its stated block, which
    // readers parse as a block header, so the file must be the same on every run.
    std::vector<std::string> argv = {"sox",
                                     "-R",
                                     "-n",
                                     "-r",
                                     std::to_string(rate),
                                     "-c",
                                     std::to_string(channels),
                                     "-b",
                                     std::to_string(bits)};
    argv.insert(argv.end(), type.begin(), type.end());
    return argv;
}
const std::vector<std::string> kSoxSignal = {"synth", "0.37",       "sine", "440", "sine",
                                             "1234",  "gain",       "-1",   ":",   "synth",
                                             "0.2",   "whitenoise", "gain", "-3"};

// The same length from ffmpeg's own signal source.
std::vector<std::string> ffmpeg(int rate, int channels, const char* codec, const char* format) {
    const std::string expr = "0.6*sin(2*PI*440*t)+0.3*random(0)|0.5*sin(2*PI*1234*t)";
    return {"ffmpeg", "-v",
            "error",  "-nostdin",
            "-f",     "lavfi",
            "-i",     "aevalsrc=" + expr + ":s=" + std::to_string(rate) + ":d=0.57",
            "-ac",    std::to_string(channels),
            "-c:a",   codec,
            "-f",     format};
}

class SndWidths : public testing::TestWithParam<Made> {};

TEST_P(SndWidths, KeepTheSourceResolutionAndMatchFfmpeg) {
    const Made& m = GetParam();
    TempDir dir;
    const auto path = dir.file(m.name);
    auto argv = m.command;
    argv.push_back(path);
    if (argv.front() == "sox") argv.insert(argv.end(), kSoxSignal.begin(), kSoxSignal.end());
    const auto made = test::run(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    TSNDReader reader(path);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getFormatName(), m.formatName);
    EXPECT_EQ(reader.getChannels(), m.channels);
    EXPECT_EQ(reader.getSampleRate(), m.rate);
    EXPECT_EQ(reader.getBitsPerSample(), m.readerBits);
    EXPECT_EQ(reader.getSampleType(), m.sampleType);
    EXPECT_EQ(reader.getFormatTag(), m.sampleType == kSampleFloat ? 3 : 1);
    EXPECT_EQ(reader.getDuration(), 1);  // 0.57 s
    TagFrame tags{"x", "x", "x", "x", "x", "x"};
    reader.getTags(tags);
    EXPECT_TRUE(tags.empty());
    const auto d = readAll(reader);
    EXPECT_TRUE(d.endedCleanly);
    EXPECT_TRUE(d.progressMonotonic);
    EXPECT_EQ(d.lastProgress, 100);
    const auto reference = test::ffmpegDecode(path, m.ffmpegFormat);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(d.pcm.size(), reference.size());
    EXPECT_TRUE(d.pcm == reference) << "the PCM differs from ffmpeg's decode";
}

const std::vector<std::string> kSigned = {"-e", "signed-integer"};
const std::vector<std::string> kFloatAifc = {"-t", "aifc", "-e", "floating-point"};

INSTANTIATE_TEST_SUITE_P(
    Made, SndWidths,
    testing::Values(
        Made{"s8.aiff", sox(22050, 1, 8, kSigned), 1, 22050, 8, kSampleU8, "u8", "AIFF: 8 bit"},
        Made{"s16.aif", sox(44100, 2, 16, kSigned), 2, 44100, 16, kSampleS16, "s16le",
             "AIFF: 16 bit"},
        Made{"s24.aiff", sox(48000, 2, 24, kSigned), 2, 48000, 24, kSampleS24, "s24le",
             "AIFF: 24 bit"},
        Made{"s32.aiff", sox(96000, 1, 32, kSigned), 1, 96000, 32, kSampleS32, "s32le",
             "AIFF: 32 bit"},
        Made{"f32.aif", sox(44100, 2, 32, kFloatAifc), 2, 44100, 32, kSampleFloat, "f32le",
             "AIFF: 32 bit float"},
        Made{"f64.aif", sox(8000, 1, 64, kFloatAifc), 1, 8000, 32, kSampleFloat, "f32le",
             "AIFF: 64 bit float"},
        Made{"u8.voc", sox(8000, 2, 8, {"-e", "unsigned-integer"}), 2, 8000, 8, kSampleU8, "u8",
             "VOC files. 8 bit"},
        // sox states the 16-bit block 8 bytes short of what it writes; ffmpeg writes
        // continuation blocks: the stated audio is read, never a block header.
        Made{"s16.voc", sox(16000, 1, 16, kSigned), 1, 16000, 16, kSampleS16, "s16le",
             "VOC files. 16 bit"},
        Made{"s16s.voc", sox(8000, 2, 16, kSigned), 2, 8000, 16, kSampleS16, "s16le",
             "VOC files. 16 bit"},
        Made{"ff16.voc", ffmpeg(16000, 1, "pcm_s16le", "voc"), 1, 16000, 16, kSampleS16, "s16le",
             "VOC files. 16 bit"},
        Made{"ffu8.voc", ffmpeg(8000, 2, "pcm_u8", "voc"), 2, 8000, 8, kSampleU8, "u8",
             "VOC files. 8 bit"},
        Made{"ffu8m.voc", ffmpeg(8000, 1, "pcm_u8", "voc"), 1, 8000, 8, kSampleU8, "u8",
             "VOC files. 8 bit"},
        Made{"s24.au", sox(32000, 1, 24, kSigned), 1, 32000, 24, kSampleS24, "s24le", "AU: 24 bit"},
        Made{"f32.snd", sox(44100, 2, 32, {"-t", "au", "-e", "floating-point"}), 2, 44100, 32,
             kSampleFloat, "f32le", "AU: 32 bit float"},
        Made{"s32.caf", sox(48000, 2, 32, kSigned), 2, 48000, 32, kSampleS32, "s32le", " 32 bit"},
        Made{"s16le.caf", ffmpeg(22050, 2, "pcm_s16le", "caf"), 2, 22050, 16, kSampleS16, "s16le",
             " 16 bit"},
        Made{"s8.svx", sox(8000, 1, 8, {"-t", "8svx"}), 1, 8000, 8, kSampleU8, "u8",
             "IFF/SVX8: 8 bit"},
        Made{"s8.iff", sox(16000, 1, 8, {"-t", "8svx"}), 1, 16000, 8, kSampleU8, "u8",
             "IFF/SVX8: 8 bit"},
        // Headerless GSM 6.10, known by its name.
        Made{"speech.gsm", sox(8000, 1, 16, {}), 1, 8000, 16, kSampleS16, "s16le",
             "RAW PCM: GSM 6.10"},
        Made{"ulaw.au", sox(8000, 1, 8, {"-e", "u-law"}), 1, 8000, 16, kSampleS16, "s16le",
             "AU: U-Law encoded"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (c == '.') c = '_';
        return n;
    });

TEST(SndReader, TenSecondsOfStereoComeInBlocksOf8192Frames) {
    TempDir dir;
    const auto path = dir.file("ten.aiff");
    ASSERT_EQ(test::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "10",
                         "sine", "440"})
                  .exitCode,
              0);
    TSNDReader reader(path);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getDuration(), 10);
    std::vector<int32_t> sizes;
    for (;;) {
        const uint8_t* block = nullptr;
        int32_t size = -1;
        const int32_t status = reader.readBlock(block, size);
        if (status != 0) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(size, 0);
            break;
        }
        sizes.push_back(size);
    }
    ASSERT_EQ(sizes.size(), 54u);
    for (size_t i = 0; i < 53; ++i) EXPECT_EQ(sizes[i], 32768);
    EXPECT_EQ(sizes[53], 27296);
    EXPECT_EQ(reader.getProgress(), 100);
}

// A header stating hundreds of channels gets blocks of at most 65536 samples (not a
// buffer of 8192 frames of every channel) and still every frame, whole.
TEST(SndReader, ManyChannelsComeInSmallerBlocksOfWholeFrames) {
    TempDir dir;
    const uint32_t channels = 1000, frames = 100;
    std::vector<uint8_t> au{'.', 's', 'n', 'd'};
    for (const uint32_t field : {24u, channels * frames * 2, 3u, 8000u, channels}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            au.push_back(static_cast<uint8_t>(field >> shift));
    }
    const auto samples = test::patternBytes(channels * frames * 2);
    au.insert(au.end(), samples.begin(), samples.end());
    test::writeFile(dir.file("wide.au"), au);

    TSNDReader reader(dir.file("wide.au"));
    ASSERT_TRUE(reader.isValid());
    std::vector<uint8_t> delivered;
    std::vector<int32_t> sizes;
    const uint8_t* block = nullptr;
    int32_t size = 0;
    while (reader.readBlock(block, size) == 0) {
        sizes.push_back(size);
        delivered.insert(delivered.end(), block, block + size);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{65 * 2000, 35 * 2000}));
    // AU holds big-endian samples; the blocks are little-endian.
    ASSERT_EQ(delivered.size(), samples.size());
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        ASSERT_EQ(delivered[i], samples[i + 1]) << i;
        ASSERT_EQ(delivered[i + 1], samples[i]) << i;
    }
}

// sox states its 16-bit VOC block 8 bytes short of the samples it writes; the bytes past
// the block are noise that a reader meets as the next block header. Whatever that header
// says, the audio ends with the stated block, as sox and ffmpeg read it, and the file stays
// readable.
TEST(SndReader, StrayBytesAfterTheLastVocBlockEndTheAudio) {
    TempDir dir;
    const auto made = dir.file("made.voc");
    ASSERT_EQ(test::run({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                         made, "synth", "0.5", "sine", "440"})
                  .exitCode,
              0);
    const auto bytes = test::readFile(made);
    ASSERT_GT(bytes.size(), 30u);
    ASSERT_EQ(bytes[26], 9);
    const size_t stated = bytes[27] | bytes[28] << 8 | bytes[29] << 16;
    const size_t strayAt = 30 + stated;
    ASSERT_EQ(bytes.size(), strayAt + 9) << "sox no longer writes its block 8 bytes short";
    const std::vector<uint8_t> kept = test::ffmpegDecode(made, "s16le");
    ASSERT_EQ(kept.size(), stated - 12);

    struct Stray {
        uint8_t type, size0, size1;
    };
    for (const Stray& stray : {Stray{1, 4, 0}, Stray{1, 0xff, 0xff}, Stray{8, 4, 0}, Stray{9, 4, 0},
                               Stray{9, 0xff, 0xff}, Stray{0x40, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "stray block type " << int(stray.type));
        auto patched = bytes;
        patched[strayAt] = stray.type;
        patched[strayAt + 1] = stray.size0;
        patched[strayAt + 2] = stray.size1;
        patched[strayAt + 3] = 0;
        const auto path = dir.file("stray.voc");
        test::writeFile(path, patched);
        TSNDReader reader(path);
        ASSERT_TRUE(reader.isValid());
        const auto d = readAll(reader);
        EXPECT_TRUE(d.endedCleanly);
        EXPECT_EQ(d.pcm.size(), kept.size());
        EXPECT_TRUE(d.pcm == kept);
    }
}

TEST(SndReader, ManagerOpensClaimedNamesAndBrokenFilesAreInvalid) {
    TempDir dir;
    ASSERT_EQ(test::run({"sox", "-n", "-r", "8000", "-c", "1", dir.file("Tone.AIFF"), "synth",
                         "0.1", "sine", "300"})
                  .exitCode,
              0);
    TDecManager manager;
    manager.registerReaders();
    auto reader = manager.openDecoder(dir.file("Tone.AIFF"));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->isValid());

    // Not audio, cut short inside the header, and an AIFF whose rate field is zero.
    test::writeFile(dir.file("text.aif"), std::string("FORM this is no sound file at all"));
    auto bytes = test::readFile(dir.file("Tone.AIFF"));
    test::writeFile(dir.file("cut.aiff"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30));
    for (const char* name : {"text.aif", "cut.aiff", "missing.au"}) {
        auto r = manager.openDecoder(dir.file(name));
        ASSERT_NE(r, nullptr) << name;
        EXPECT_FALSE(r->isValid()) << name;
        const uint8_t* block = nullptr;
        int32_t size = -1;
        EXPECT_EQ(r->readBlock(block, size), 1) << name;
        EXPECT_EQ(size, 0);
    }
}

}  // namespace
}  // namespace sonomorph
