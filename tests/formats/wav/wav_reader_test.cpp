/*
 * Tests TWAVReader, the WAV decoder, end to end: sox and ffmpeg write plain, extensible and
 * codec-compressed files, the reader's reported layout is checked, and decodeAll pumps readBlock
 * so the delivered bytes can be compared with ffmpeg's raw decode. Further tests check block sizes
 * and progress on a synthetic file, the smallest data size that is valid, tag replacement, and
 * whether the decoder manager opens or refuses a file. A shared collection of real-world and
 * damaged files closes it, each with its expected channels, rate, bits, sample type, whole seconds
 * and reference samples.
 */
#include "formats/wav/wav_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "formats/reader_table.h"
#include "support/riffbuilder.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::Bytes;
using test::FmtFields;
using test::Riff;

// One entry in blocks and in progress per successful readBlock call, in call order; pcm is every
// block joined.
struct Decoded {
    Bytes pcm;
    std::vector<int32_t> blocks;
    std::vector<int32_t> progress;
};

// Pumps readBlock until the end status, the way the conversion job does.
Decoded decodeAll(TDecoder& reader) {
    Decoded out;
    // The bound turns a reader that never reports an end into a test failure rather than a hang.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        const uint8_t* block = nullptr;
        int32_t size = -1;
        // Any nonzero status ends the stream, and that call's block is not appended.
        if (reader.readBlock(block, size) != 0) return out;
        out.pcm.insert(out.pcm.end(), block, block + size);
        out.blocks.push_back(size);
        // Progress is read right after each block, so its last entry is the value once the final
        // block is out.
        out.progress.push_back(reader.getProgress());
    }
    ADD_FAILURE() << "ReadBlock never ended";
    return out;
}

// Runs an external tool; a nonzero exit code fails the test with the tool's error output.
void make(const std::vector<std::string>& command) {
    const auto r = test::run(command);
    ASSERT_EQ(r.exitCode, 0) << command[0] << ": " << r.err;
}

// ---- integer PCM and float, plain and WAVE_FORMAT_EXTENSIBLE ----

struct PcmCase {
    const char* name;
    std::vector<std::string> tool;  // writes the file named by its last argument
    int32_t channels;
    int32_t rate;
    int32_t bits;
    // Compared with getSampleType; in these cases 1 is unsigned 8-bit, 2 is 16-bit, 4 is 24-bit, 8
    // is 32-bit integer and 16 is 32-bit float.
    int32_t sampleType;
    // The tag the reader reports: 1 for integer PCM and 3 for float, extensible files included.
    uint16_t tag;
    // The expected getFormatName; "WAV " with nothing after it where the analyser gives the tag no
    // name.
    const char* formatName;
    const char* rawFormat;  // ffmpeg's name for the same samples
};

// Lets gtest print the case name in failure messages instead of dumping the struct's bytes.
void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.name; }

// "OUT" marks the output path and is replaced in the test. 2.7 s of a 440 Hz sine with white noise
// at half volume; the wavpcm type keeps sox to a plain PCM fmt header.
std::vector<std::string> sox(const char* encoding, const char* bits, const char* rate,
                             const char* channels) {
    return {"sox", "-n",     "-r",  rate,    "-c",  channels, "-e",  encoding,     "-b",  bits,
            "-t",  "wavpcm", "OUT", "synth", "2.7", "sine",   "440", "whitenoise", "vol", "0.5"};
}

// These files are the extensible cases in the table below; +bitexact keeps ffmpeg's output
// reproducible.
std::vector<std::string> ffmpeg(const char* codec, const char* rate, const char* channels) {
    return {"ffmpeg",  "-v",        "error", "-y",
            "-f",      "lavfi",     "-i",    std::string("anoisesrc=d=2.7:a=0.5:r=") + rate,
            "-ac",     channels,    "-c:a",  codec,
            "-fflags", "+bitexact", "OUT"};
}

class PcmWav : public testing::TestWithParam<PcmCase> {};

TEST_P(PcmWav, ReportsItsLayoutAndDeliversTheFileSamplesUnchanged) {
    const auto& c = GetParam();
    test::TempDir dir;
    const auto path = dir.file("source.wav");
    auto command = c.tool;
    // Swaps the "OUT" placeholder for the temporary file's path.
    std::replace(command.begin(), command.end(), std::string("OUT"), path);
    make(command);

    const auto reader = createReader<TWAVReader>(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->getChannels(), c.channels);
    EXPECT_EQ(reader->getSampleRate(), c.rate);
    EXPECT_EQ(reader->getBitsPerSample(), c.bits);
    EXPECT_EQ(reader->getSampleType(), c.sampleType);
    EXPECT_EQ(reader->getFormatTag(), c.tag);
    EXPECT_EQ(reader->getFormatName(), c.formatName);
    const auto expected = test::ffmpegDecode(path, c.rawFormat);
    // Whole seconds from the reference length: (bits + 7) / 8 rounds bits up to bytes, so 24 bits
    // are 3. For S16Stereo's 2.7 s: 476,280 bytes / (2 * 2 * 44,100) = 2.7, which nearbyint makes
    // 3.
    const double seconds =
        static_cast<double>(expected.size()) / (c.channels * ((c.bits + 7) / 8) * c.rate);
    EXPECT_EQ(reader->getDuration(), static_cast<int32_t>(std::nearbyint(seconds)));

    const auto decoded = decodeAll(*reader);
    EXPECT_TRUE(decoded.pcm == expected) << "delivered samples differ from the file's";
    ASSERT_FALSE(decoded.progress.empty());
    // Progress must read 100 after the last block.
    EXPECT_EQ(decoded.progress.back(), 100);
}

// The lambda makes each case's name field the test name, so a failure reads as, for example,
// WavReader/PcmWav.ReportsItsLayoutAndDeliversTheFileSamplesUnchanged/S24Stereo.
INSTANTIATE_TEST_SUITE_P(
    WavReader, PcmWav,
    testing::Values(PcmCase{"U8Mono", sox("unsigned", "8", "11025", "1"), 1, 11025, 8, 1, 1,
                            "WAV Windows PCM", "u8"},
                    PcmCase{"S16Stereo", sox("signed", "16", "44100", "2"), 2, 44100, 16, 2, 1,
                            "WAV Windows PCM", "s16le"},
                    PcmCase{"S24Stereo", sox("signed", "24", "48000", "2"), 2, 48000, 24, 4, 1,
                            "WAV Windows PCM", "s24le"},
                    PcmCase{"S32Mono", sox("signed", "32", "22050", "1"), 1, 22050, 32, 8, 1,
                            "WAV Windows PCM", "s32le"},
                    PcmCase{"FloatStereo", sox("floating-point", "32", "44100", "2"), 2, 44100, 32,
                            16, 3, "WAV ", "f32le"},
                    PcmCase{"ExtensibleS16At96k", ffmpeg("pcm_s16le", "96000", "2"), 2, 96000, 16,
                            2, 1, "WAV ", "s16le"},
                    PcmCase{"ExtensibleS24Stereo", ffmpeg("pcm_s24le", "48000", "2"), 2, 48000, 24,
                            4, 1, "WAV ", "s24le"},
                    PcmCase{"ExtensibleS32Mono", ffmpeg("pcm_s32le", "32000", "1"), 1, 32000, 32, 8,
                            1, "WAV ", "s32le"},
                    PcmCase{"ExtensibleFloatStereo", ffmpeg("pcm_f32le", "44100", "2"), 2, 44100,
                            32, 16, 3, "WAV ", "f32le"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- formats decoded through the codec layer ----

struct CodecCase {
    const char* name;
    // Appended to the ffmpeg command just before the output path.
    std::vector<std::string> encoder;  // ffmpeg output options
    const char* rate;
    const char* channels;
    // The expected getFormatName: "WAV " followed by the analyser's name for the file's tag.
    const char* formatName;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class CodecWav : public testing::TestWithParam<CodecCase> {};

TEST_P(CodecWav, DecodesToTheSixteenBitPcmFfmpegGives) {
    const auto& c = GetParam();
    test::TempDir dir;
    const auto path = dir.file("coded.wav");
    // The two lavfi sources are mixed by amix into one 2.3 s signal at the case's rate, and -ac
    // sets the channel count the encoder gets.
    std::vector<std::string> command = {"ffmpeg",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        std::string("sine=f=440:d=2.3:r=") + c.rate,
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        std::string("anoisesrc=d=2.3:a=0.3:r=") + c.rate,
                                        "-filter_complex",
                                        "amix=inputs=2",
                                        "-ac",
                                        c.channels};
    command.insert(command.end(), c.encoder.begin(), c.encoder.end());
    command.push_back(path);
    make(command);

    const auto reader = createReader<TWAVReader>(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->getFormatName(), c.formatName);
    // Whatever the file's codec, the reader reports the decoded stream: tag 1, 16 bits, signed
    // 16-bit samples.
    EXPECT_EQ(reader->getFormatTag(), 1);
    EXPECT_EQ(reader->getBitsPerSample(), 16);
    EXPECT_EQ(reader->getSampleType(), kSampleS16);
    EXPECT_EQ(reader->getChannels(), std::stoi(c.channels));
    EXPECT_EQ(reader->getSampleRate(), std::stoi(c.rate));

    const auto decoded = decodeAll(*reader);
    const auto expected = test::ffmpegDecode(path, "s16le");
    // With an empty reference the equality below would hold for an empty decode too.
    ASSERT_GT(expected.size(), 0u);
    EXPECT_EQ(decoded.pcm.size(), expected.size());
    EXPECT_TRUE(decoded.pcm == expected) << "decoded PCM differs from ffmpeg's";
    // Blocks hold at most 8192 bytes, each a whole number of frames of 2 bytes per channel:
    // multiples of 4 in stereo, 2 in mono.
    for (int32_t size : decoded.blocks) {
        EXPECT_LE(size, 8192);
        EXPECT_EQ(size % (2 * std::stoi(c.channels)), 0);
    }
    EXPECT_EQ(decoded.progress.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    WavReader, CodecWav,
    testing::Values(
        CodecCase{"MsAdpcm", {"-c:a", "adpcm_ms"}, "22050", "2", "WAV Microsoft ADPCM"},
        CodecCase{"ImaAdpcm", {"-c:a", "adpcm_ima_wav"}, "44100", "2", "WAV DVI/IMA ADPCM"},
        CodecCase{"ALaw", {"-c:a", "pcm_alaw"}, "22050", "2", "WAV A-LAW"},
        CodecCase{"MuLaw", {"-c:a", "pcm_mulaw"}, "8000", "1", "WAV MU-LAW"},
        CodecCase{"Gsm", {"-c:a", "libgsm_ms"}, "8000", "1", "WAV GSM 6.10"},
        CodecCase{"Mp3Stereo",
                  {"-c:a", "libmp3lame", "-b:a", "128k"},
                  "44100",
                  "2",
                  "WAV MPEG Layer III"},
        CodecCase{"Mp3MonoLowRate",
                  {"-c:a", "libmp3lame", "-b:a", "32k"},
                  "16000",
                  "1",
                  "WAV MPEG Layer III"},
        // without a set bit rate ffmpeg leaves the header's byte rate at 0
        CodecCase{
            "Mp3WithoutByteRate", {"-c:a", "libmp3lame"}, "22050", "2", "WAV MPEG Layer III"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- blocks, progress and validity ----

TEST(WavReader, MillionByteFileComesIn123BlocksWithProgressReaching100) {
    test::TempDir dir;
    const auto path = dir.file("million.wav");
    const Bytes samples = test::patternBytes(1'000'000);
    test::writeFile(path, Riff().fmt(FmtFields{}).data(samples).bytes());

    const auto reader = createReader<TWAVReader>(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->getDuration(), 6);  // 1,000,000 / 176,400 = 5.67 s
    const auto decoded = decodeAll(*reader);
    // 1,000,000 bytes are 122 full blocks of 8192 (999,424 bytes) plus 576, so 123 blocks.
    ASSERT_EQ(decoded.blocks.size(), 123u);
    EXPECT_EQ(decoded.blocks.front(), 8192);
    EXPECT_EQ(decoded.blocks.back(), 576);
    EXPECT_EQ(decoded.pcm, samples);
    EXPECT_TRUE(std::is_sorted(decoded.progress.begin(), decoded.progress.end()));
    // Index 121 is the next-to-last block: progress may reach 100 only with the final one.
    EXPECT_LT(decoded.progress[121], 100);
    EXPECT_EQ(decoded.progress.back(), 100);
}

TEST(WavReader, LessThanOneFrameOfDataIsInvalid) {
    test::TempDir dir;
    // A default fmt frame is 4 bytes, two channels of 16 bits, so 0 or 3 data bytes hold no whole
    // frame while 4 hold one.
    for (size_t bytes : {0u, 3u}) {
        SCOPED_TRACE(bytes);
        const auto path = dir.file("tiny.wav");
        test::writeFile(path, Riff().fmt(FmtFields{}).data(test::patternBytes(bytes)).bytes());
        EXPECT_FALSE(createReader<TWAVReader>(path)->isValid());
    }
    const auto path = dir.file("oneframe.wav");
    test::writeFile(path, Riff().fmt(FmtFields{}).data(test::patternBytes(4)).bytes());
    EXPECT_TRUE(createReader<TWAVReader>(path)->isValid());
}

TEST(WavReader, TagsComeFromTheFilesTagChunksAndReplaceWhatWasThere) {
    const auto reader = createReader<TWAVReader>(test::testdata("wav/id3.wav"));
    // Filled in advance so the test sees every field replaced rather than left as it was.
    TagFrame tags{"title", "artist", "album", "1", "2000", "genre"};
    reader->getTags(tags);
    // As ffprobe reads them.
    EXPECT_EQ(tags, (TagFrame{"WAV Title", "WAV Artist", "WAV Album", "5", "2009", "Alternative"}));
    EXPECT_EQ(tags.fields.first("COMMENT"), "WAV Comment");

    test::TempDir dir;
    const auto plain = dir.file("plain.wav");
    test::writeFile(plain, Riff().fmt(FmtFields{}).data(test::patternBytes(400)).bytes());
    // The same TagFrame, still holding id3.wav's values, must come back default-constructed with
    // no extra fields from a file that has no tag chunks.
    createReader<TWAVReader>(plain)->getTags(tags);
    EXPECT_EQ(tags, TagFrame{});
    EXPECT_TRUE(tags.fields.empty());
}

TEST(WavReader, ManagerOpensWavFilesAndYieldsNothingForDamagedOnes) {
    TDecManager manager;
    manager.registerReaders();
    test::TempDir dir;
    // The upper-case extension must not stop the manager from choosing the WAV reader.
    const auto good = dir.file("Good.WAV");
    test::writeFile(good, Riff().fmt(FmtFields{}).data(test::patternBytes(400)).bytes());
    const auto bad = dir.file("bad.wav");
    // No fmt chunk, so the header is not recognised.
    test::writeFile(bad, Riff().data(test::patternBytes(400)).bytes());

    const auto reader = manager.openDecoder(good);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), "WAV Windows PCM");
    // Unlike the VQF case, a damaged or missing WAV gives no reader at all.
    EXPECT_EQ(manager.openDecoder(bad), nullptr);
    EXPECT_EQ(manager.openDecoder(dir.file("missing.wav")), nullptr);
}

// ---- the shared collection of real-world and damaged files ----

struct SharedCase {
    const char* file;
    bool lists;  // false: refused (no reader)
    // The fields after lists stay 0 for refused files, whose only check is the null reader.
    int32_t channels = 0;
    int32_t rate = 0;
    int32_t bits = 0;
    int32_t sampleType = 0;
    // Whole seconds, as getDuration reports them.
    int32_t seconds = 0;
    const char* rawFormat = nullptr;  // ffmpeg's name for the delivered samples
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.file; }

// ffmpeg's decode, or with "data" the bytes after the file's data chunk header (for
// a file ffmpeg misreads: 24 valid bits right-aligned in 32-bit containers, which come
// out as they are).
Bytes expectedSamples(const std::string& path, const std::string& rawFormat) {
    // Any other format name is passed straight to ffmpeg.
    if (rawFormat != "data") return test::ffmpegDecode(path, rawFormat);
    const Bytes file = test::readFile(path);
    const std::string text(file.begin(), file.end());
    // The first "data" anywhere in the file is taken as the chunk id; 8 more bytes skip the id and
    // its size field.
    const auto at = text.find("data");
    // A file with no "data" id gives an empty expectation.
    if (at == std::string::npos) return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.end());
}

class SharedWav : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedWav, ListsWithItsFactsOrIsRefused) {
    const auto& c = GetParam();
    const auto path = test::testdata(std::string("wav/") + c.file);
    TDecManager manager;
    manager.registerReaders();
    // Opened through the manager rather than TWAVReader directly, so a refused file shows as
    // nullptr.
    const auto reader = manager.openDecoder(path);
    if (!c.lists) {
        EXPECT_EQ(reader, nullptr);
        return;
    }
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->getChannels(), c.channels);
    EXPECT_EQ(reader->getSampleRate(), c.rate);
    EXPECT_EQ(reader->getBitsPerSample(), c.bits);
    EXPECT_EQ(reader->getSampleType(), c.sampleType);
    EXPECT_EQ(reader->getDuration(), c.seconds);
    const auto decoded = decodeAll(*reader);
    EXPECT_TRUE(decoded.pcm == expectedSamples(path, c.rawFormat))
        << "delivered PCM differs from the reference";
}

// Durations: the header's seconds, cut to the bytes the file holds (a header claiming
// more than is there would list audio that cannot be converted).
INSTANTIATE_TEST_SUITE_P(
    WavReader, SharedWav,
    testing::Values(SharedCase{"8kmp38.wav", true, 1, 8000, 16, 2, 14, "s16le"},
                    SharedCase{"bug14462-wav-bad-data-size.wav", true, 1, 11000, 8, 1, 3, "u8"},
                    SharedCase{"duplicate_tags.wav", true, 2, 1000, 16, 2, 4, "s16le"},
                    SharedCase{"dvi_adpcm.wav", true, 2, 44100, 16, 2, 0, "s16le"},
                    SharedCase{"empty.wav", true, 2, 1000, 16, 2, 4, "s16le"},
                    SharedCase{"float64.wav", true, 2, 44100, 64, 0, 0, "f64le"},
                    SharedCase{"gh2-wav32-bad-duration.wav", true, 2, 384000, 32, 8, 0, "s32le"},
                    SharedCase{"gsm610.wav", true, 1, 8000, 16, 2, 0, "s16le"},
                    SharedCase{"id3.wav", true, 2, 44100, 16, 2, 0, "s16le"},
                    SharedCase{"infloop.wav", true, 1, 11025, 8, 1, 1, "u8"},
                    SharedCase{"invalid-chunk.wav", false},
                    SharedCase{"issue-819.wav", true, 1, 16000, 16, 2, 0, "s16le"},
                    SharedCase{"mulaw.wav", true, 2, 44100, 16, 2, 0, "s16le"},
                    SharedCase{"nonstandard-01.wav", true, 2, 48000, 24, 4, 0, "s24le"},
                    SharedCase{"odd-list-type.wav", true, 2, 44100, 24, 4, 0, "s24le"},
                    SharedCase{"pcmwaveformat-16bit-44100Hz-mono-extra.wav", true, 1, 44100, 16, 2,
                               0, "s16le"},
                    SharedCase{"pluck-pcm8.wav", true, 2, 11025, 8, 1, 0, "u8"},
                    SharedCase{"rf64.wav", true, 2, 48000, 16, 2, 0, "s16le"},
                    SharedCase{"segfault.wav", false},
                    SharedCase{"silence-2s-PCM-16000-08-ID3v23.wav", true, 2, 16000, 8, 1, 2, "u8"},
                    SharedCase{"silence-2s-PCM-16000-08-notags.wav", true, 2, 16000, 8, 1, 2, "u8"},
                    SharedCase{"uint8we.wav", true, 2, 8000, 8, 1, 3, "u8"},
                    SharedCase{"wav32-info-badchunk.wav", true, 2, 44100, 32, 16, 0, "f32le"},
                    SharedCase{"wav32-info-nulls.wav", true, 2, 44100, 32, 16, 0, "f32le"},
                    SharedCase{"waveformatex-8bit-11025Hz-mono.wav", true, 1, 11025, 8, 1, 0, "u8"},
                    SharedCase{"waveformatextensible-24bit-4byte-48kHz-stereo.wav", true, 2, 48000,
                               32, 8, 0, "data"},
                    SharedCase{"waveformatextensible-32bit-48kHz-stereo.wav", true, 2, 48000, 32, 8,
                               0, "s32le"},
                    SharedCase{"waveformatextensible-ieeefloat-44100Hz-mono.wav", true, 1, 44100,
                               32, 16, 0, "f32le"}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so the file name up
        // to its first dot is kept with every other character made '_':
        // "bug14462-wav-bad-data-size.wav" becomes "bug14462_wav_bad_data_size".
        std::string name;
        for (const char* p = info.param.file; *p && *p != '.'; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace sonomorph
