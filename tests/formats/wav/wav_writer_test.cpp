/*
 * Tests the WAV writer end to end by creating writers, feeding them bytes and reading the files
 * back. Each test sets the shared layout returned by outputFormat(), then creates a writer through
 * the output format table or directly as WAVwriter. It writes bytes, then destroys or finishes the
 * writer. The file is then checked at fixed header offsets and, through the ffprobe and ffmpeg
 * tools, decoded back to the exact bytes written. TearDown clears the shared layout so no test
 * inherits another's. Parameterized suites cover sample layouts and the switch from the classic
 * RIFF header to RF64 past a size limit given to the constructor.
 */
#include "formats/wav/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

#include "formats/output_table.h"
#include "platform/config.h"
#include "platform/state.h"
#include "support/riffbuilder.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::Bytes;

// The layout the writers of these tests are created with.
WaveFormatEx& outputFormat() {
    // A function-local static shared by every test, so it outlives each writer and keeps whatever
    // the last test assigned until TearDown clears it.
    static WaveFormatEx format;
    return format;
}

// Derives block align and byte rate from the other fields, e.g. layout(1, 2, 44100, 16) gives 2 *
// 16 / 8 = 4 bytes per frame and 44100 * 4 = 176400 bytes per second.
WaveFormatEx layout(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    WaveFormatEx f;
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// ffprobe's view of the first stream, as key=value pairs.
std::map<std::string, std::string> probe(const std::string& path) {
    // Plain key=value output puts one field per line, which the loop below splits at its first
    // '='.
    const auto r = test::run({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,sample_rate,channels,bits_per_sample,duration",
                              "-of", "default=nw=1", path});
    // EXPECT rather than ASSERT: on failure the map comes back short, and a later at() on a
    // missing key throws std::out_of_range, which gtest reports as a failure.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> fields;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Values keep any later '=' since only the first one splits; lines with none are dropped.
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Writes `data` in pieces of the given frame counts (the rest in one last piece).
void writeInPieces(Twriter& writer, const Bytes& data, uint16_t blockAlign,
                   std::initializer_list<size_t> frames) {
    // With blockAlign 1, 12345 bytes and frames {4096, 1, 1000}, the pieces are 4096, 1 and 1000
    // bytes, then one 7248-byte remainder; min caps a piece at what is left, so pieces past the
    // end become zero-byte writes.
    size_t at = 0;
    for (size_t n : frames) {
        const size_t size = std::min(n * blockAlign, data.size() - at);
        EXPECT_EQ(writer.write(data.data() + at, static_cast<int32_t>(size)),
                  static_cast<int32_t>(size));
        at += size;
    }
    // The remainder's return value goes unchecked, unlike the listed pieces, each of which must
    // report its full size.
    if (at < data.size()) writer.write(data.data() + at, static_cast<int32_t>(data.size() - at));
}

class WavWriterTest : public testing::Test {
  protected:
    // Clears the shared static so the next test starts from an empty layout.
    void TearDown() override { outputFormat() = WaveFormatEx{}; }
    test::TempDir dir_;
};

struct LayoutCase {
    const char* name;
    WaveFormatEx format;
    const char* codec;      // ffprobe's codec name
    const char* rawFormat;  // ffmpeg's raw sample format
};

// Makes gtest print the case name instead of a byte dump of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class WavWriterLayout : public WavWriterTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(WavWriterLayout, HeaderTellsOutputFormatAndDataIsTheBytesWritten) {
    const auto& c = GetParam();
    outputFormat() = c.format;
    // A whole number of frames, so every piece cut at frame counts stays frame-aligned.
    const Bytes data = test::patternBytes(c.format.nBlockAlign * 12345u, c.format.nChannels);

    // The writer is asked for "song.flac"; the next check shows its extension replaced by ".wav".
    auto writer = outputFormatTable()[kFormatWAV].create(dir_.file("song.flac"), state().config,
                                                         outputFormat());
    const auto path = writer->getFileName();
    EXPECT_EQ(path, dir_.file("song.wav"));
    writeInPieces(*writer, data, c.format.nBlockAlign, {4096, 1, 1000});
    // Destroying the writer completes the header before the file is read back.
    writer.reset();

    const Bytes file = test::readFile(path);
    // Classic header of 44 bytes: RIFF id and size (8), "WAVE" (4), fmt chunk header (8) and
    // 16-byte body, data chunk header (8); the checks below read it at its fixed offsets.
    ASSERT_EQ(file.size(), 44 + data.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    EXPECT_EQ(test::get32(file, 4), data.size() + 36);
    EXPECT_EQ(test::get32(file, 16), 16u);
    EXPECT_EQ(test::get16(file, 20), c.format.wFormatTag);
    EXPECT_EQ(test::get16(file, 22), c.format.nChannels);
    EXPECT_EQ(test::get32(file, 24), c.format.nSamplesPerSec);
    EXPECT_EQ(test::get32(file, 28), c.format.nAvgBytesPerSec);
    EXPECT_EQ(test::get16(file, 32), c.format.nBlockAlign);
    EXPECT_EQ(test::get16(file, 34), c.format.wBitsPerSample);
    EXPECT_EQ(test::get32(file, 40), data.size());

    const auto fields = probe(path);
    EXPECT_EQ(fields.at("codec_name"), c.codec);
    EXPECT_EQ(fields.at("sample_rate"), std::to_string(c.format.nSamplesPerSec));
    EXPECT_EQ(fields.at("channels"), std::to_string(c.format.nChannels));
    EXPECT_EQ(fields.at("bits_per_sample"), std::to_string(c.format.wBitsPerSample));
    // Raw decoding in the case's sample format must give back the written bytes unchanged.
    EXPECT_TRUE(test::ffmpegDecode(path, c.rawFormat) == data) << "decoded data differs";
}

INSTANTIATE_TEST_SUITE_P(
    WavWriter, WavWriterLayout,
    testing::Values(LayoutCase{"U8Mono", layout(1, 1, 8000, 8), "pcm_u8", "u8"},
                    LayoutCase{"S16Stereo", layout(1, 2, 44100, 16), "pcm_s16le", "s16le"},
                    // block align 6, 576000 bytes per second
                    LayoutCase{"S24StereoAt96k", layout(1, 2, 96000, 24), "pcm_s24le", "s24le"},
                    LayoutCase{"S32Mono", layout(1, 1, 48000, 32), "pcm_s32le", "s32le"},
                    // tag 3 and block align 8, with no extension or fact chunk
                    LayoutCase{"FloatStereo", layout(3, 2, 44100, 32), "pcm_f32le", "f32le"}),
    [](const auto& info) { return std::string(info.param.name); });

// Destruction alone, with no write, must still leave a header with zero data size that ffprobe
// accepts.
TEST_F(WavWriterTest, NoWriteLeavesACompleteEmptyFile) {
    outputFormat() = layout(1, 2, 44100, 16);
    const auto path = dir_.file("empty.wav");
    { WAVwriter writer(path, outputFormat()); }

    const Bytes file = test::readFile(path);
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(test::get32(file, 4), 36u);
    EXPECT_EQ(test::get32(file, 40), 0u);
    EXPECT_EQ(probe(path).at("codec_name"), "pcm_s16le");
    EXPECT_TRUE(test::ffmpegDecode(path, "s16le").empty());
}

// finish() must complete the header while the writer still exists: 44 + 1000 = 1044 bytes.
TEST_F(WavWriterTest, FinishCompletesTheFileBeforeDestruction) {
    outputFormat() = layout(1, 1, 8000, 16);
    const Bytes data = test::patternBytes(1000);
    const auto path = dir_.file("finished.wav");
    WAVwriter writer(path, outputFormat());
    writer.write(data.data(), static_cast<int32_t>(data.size()));
    writer.finish();
    const Bytes file = test::readFile(path);
    ASSERT_EQ(file.size(), 1044u);
    EXPECT_EQ(test::get32(file, 40), 1000u);
}

// The longer file left in place must be replaced, not overwritten in part: 444 = 44 + 400. The dot
// in "out.d" must not be taken as the extension, so ".wav" is appended to the full path.
TEST_F(WavWriterTest, ReplacesAnExistingFileAndKeepsFoldersInItsName) {
    outputFormat() = layout(1, 2, 44100, 16);
    std::filesystem::create_directory(dir_.file("out.d"));
    const auto path = dir_.file("out.d/song");
    test::writeFile(path + ".wav", test::patternBytes(10000));
    const Bytes data = test::patternBytes(400, 4);
    {
        WAVwriter writer(path, outputFormat());
        EXPECT_EQ(writer.getFileName(), path + ".wav");
        writer.write(data.data(), 400);
    }
    EXPECT_EQ(test::readFile(path + ".wav").size(), 444u);
    EXPECT_TRUE(test::ffmpegDecode(path + ".wav", "s16le") == data);
}

// The constructor must throw WriterError with this exact text when the folder does not exist.
TEST_F(WavWriterTest, CreateFailsWithItsMessageWhenTheFileCannotBeMade) {
    outputFormat() = layout(1, 2, 44100, 16);
    try {
        WAVwriter writer(dir_.file("no/such/folder/song.wav"), outputFormat());
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const WriterError& e) {
        EXPECT_STREQ(e.what(), "Can not create output file");
    }
}

// Data past what the 32-bit fields hold makes an RF64 file; the limit is lowered so a
// few megabytes stand for 4 GiB. Exactly at the limit the classic header still serves.
struct Rf64Case {
    // limit is the value passed to the writer, dataBytes the amount written, and rf64 the header
    // expected back.
    const char* name;
    uint64_t limit;
    size_t dataBytes;
    bool rf64;
};

void PrintTo(const Rf64Case& c, std::ostream* os) { *os << c.name; }

class WavWriterRf64 : public WavWriterTest, public testing::WithParamInterface<Rf64Case> {};

TEST_P(WavWriterRf64, SwitchesToRf64PastTheLimitAndStaysReadable) {
    const auto& c = GetParam();
    outputFormat() = layout(1, 2, 48000, 16);
    const Bytes data = test::patternBytes(c.dataBytes, 11);
    const auto path = dir_.file("big.wav");
    {
        // The third argument lowers the size limit so a small file crosses it.
        WAVwriter writer(path, outputFormat(), c.limit);
        // Pieces of 100000 and 250000 frames of 4 bytes; for "MegabytesPast" that is 400000 and
        // 1000000 bytes, then a 1221444-byte remainder.
        writeInPieces(writer, data, 4, {100000, 250000});
    }

    const Bytes file = test::readFile(path);
    // RF64 header of 80 bytes: 12 for "RF64" and "WAVE", 36 for ds64 with its 28-byte body, 24 for
    // fmt and 8 for the data chunk header.
    const size_t header = c.rf64 ? 80 : 44;
    ASSERT_EQ(file.size(), header + data.size());
    EXPECT_TRUE(Bytes(file.begin() + static_cast<std::ptrdiff_t>(header), file.end()) == data);
    if (c.rf64) {
        EXPECT_EQ(std::string(file.begin(), file.begin() + 16),
                  std::string("RF64\xFF\xFF\xFF\xFFWAVEds64"));
        EXPECT_EQ(test::get32(file, 16), 28u);
        // The 64-bit ds64 fields hold the RIFF size (file size minus 8), the data size and the
        // frame count (data bytes / 4).
        EXPECT_EQ(test::get64(file, 20), file.size() - 8);
        EXPECT_EQ(test::get64(file, 28), data.size());
        EXPECT_EQ(test::get64(file, 36), data.size() / 4);
        EXPECT_EQ(std::string(file.begin() + 48, file.begin() + 52), "fmt ");
        EXPECT_EQ(std::string(file.begin() + 72, file.begin() + 76), "data");
        // The 32-bit data size is all ones, which points readers to the ds64 value.
        EXPECT_EQ(test::get32(file, 76), 0xFFFFFFFFu);
    } else {
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        EXPECT_EQ(test::get32(file, 4), data.size() + 36);
    }

    const auto fields = probe(path);
    EXPECT_EQ(fields.at("codec_name"), "pcm_s16le");
    EXPECT_EQ(fields.at("sample_rate"), "48000");
    EXPECT_NEAR(std::stod(fields.at("duration")), data.size() / 4 / 48000.0, 0.001);
    EXPECT_TRUE(test::ffmpegDecode(path, "s16le") == data) << "decoded data differs";
}

// A limit of 36 + 4000 = 4036 equals the RIFF size of 4000 data bytes, which keep the classic
// header; one more 4-byte frame makes 4040 and switches to RF64.
INSTANTIATE_TEST_SUITE_P(
    WavWriter, WavWriterRf64,
    testing::Values(Rf64Case{"AtTheLimit", 36 + 4000, 4000, false},
                    Rf64Case{"OneFramePast", 36 + 4000, 4004, true},
                    // several pieces of data to move in front of the new header
                    Rf64Case{"MegabytesPast", 1000, 2'621'444, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A full disk (here a file size limit) must fail the file, not pass it off as done.
TEST_F(WavWriterTest, WriteThatCannotBeStoredRaisesAnError) {
    outputFormat() = layout(1, 2, 44100, 16);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ turns a write past the size limit into a failed write instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 64 KiB limit, below the 100 KiB written next, so the write cannot complete.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const Bytes data = test::patternBytes(100 * 1024);
    std::string message;
    {
        WAVwriter writer(dir_.file("full.wav"), outputFormat());
        try {
            writer.write(data.data(), static_cast<int32_t>(data.size()));
        } catch (const WriterError& e) {
            message = e.what();
        }
    }
    // The old limit and handler are restored after the writer is destroyed, so later tests write
    // without a cap.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(message, "Can not write to output file");
}

}  // namespace
}  // namespace sonomorph
