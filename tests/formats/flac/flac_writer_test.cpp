/*
 * Tests FLACwriter by round-tripping PCM through it and checking the output with the reference
 * flac and metaflac tools. setOutput fills the shared WaveFormatEx and the FLAC options in
 * state().config, and FLACwriter::create reads both, so setOutput must run before each create.
 * Source PCM from test::makeSamples is written in uneven pieces, the writer is finished or
 * destroyed, and the file is then tested with flac -t and decoded back for a byte comparison.
 * Further tests cover empty output, the subset choice, refused inputs, a failing store and the
 * output table row.
 */
#include "formats/flac/flac_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "formats/output_table.h"
#include "platform/state.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

// The layout the writers of these tests are created with.
WaveFormatEx& outputFormat() {
    // A function-local static, so every create in this file sees the object that setOutput last
    // filled.
    static WaveFormatEx format;
    return format;
}

void setOutput(int rate, int channels, int bits, int level, bool subset) {
    auto& s = state();
    // Reset first so that no field from an earlier case carries over.
    outputFormat() = WaveFormatEx{};
    outputFormat().wFormatTag = kWaveFormatPCM;
    outputFormat().nChannels = static_cast<uint16_t>(channels);
    outputFormat().nSamplesPerSec = static_cast<uint32_t>(rate);
    outputFormat().wBitsPerSample = static_cast<uint16_t>(bits);
    // Bytes per frame: 2 channels of 16 bits give 4, and 4 * 44100 = 176400 average bytes per
    // second.
    outputFormat().nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    outputFormat().nAvgBytesPerSec = outputFormat().nBlockAlign * static_cast<uint32_t>(rate);
    s.config.flaccompression = level;
    // The config holds the negation of the subset choice.
    s.config.flacnonsubset = !subset;
}

// Hands the PCM to the writer in uneven pieces of whole frames, as the job's blocks come.
void writeInPieces(Twriter& writer, const std::vector<uint8_t>& pcm, int blockAlign) {
    // Piece sizes in frames, used in turn. With 4-byte frames they are 4, 3108 and 16372 bytes,
    // and min clips the last piece to what remains. The single-frame piece tests the smallest
    // possible write.
    const size_t pieces[] = {1, 777, 4093};
    size_t at = 0;
    for (int i = 0; at < pcm.size(); ++i) {
        const size_t bytes =
            std::min(pcm.size() - at, pieces[i % 3] * static_cast<size_t>(blockAlign));
        writer.write(pcm.data() + at, static_cast<int32_t>(bytes));
        at += bytes;
    }
}

// Raw little-endian PCM of a FLAC file as the reference decoder gives it.
std::vector<uint8_t> flacDecode(const std::string& path, int bits) {
    // 8-bit output is requested unsigned to match the packed 8-bit source, while other widths are
    // signed.
    const auto r = test::run({"flac", "-s", "-d", "-c", "--force-raw-format", "--endian=little",
                              bits == 8 ? "--sign=unsigned" : "--sign=signed", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return {r.out.begin(), r.out.end()};
}

struct FlacCase {
    int bits;
    int channels;
    int level;
    bool subset;
};

std::string caseName(const testing::TestParamInfo<FlacCase>& info) {
    const auto& c = info.param;
    return std::to_string(c.bits) + "bit_" + std::to_string(c.channels) + "ch_level" +
           std::to_string(c.level) + (c.subset ? "_subset" : "_nonsubset");
}

// 3 widths × 2 channel counts × 9 levels × 2 subset choices = 108 cases.
std::vector<FlacCase> allCases() {
    std::vector<FlacCase> cases;
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2})
            for (int level = 0; level <= 8; ++level)
                for (bool subset : {true, false}) cases.push_back({bits, channels, level, subset});
    return cases;
}

class FlacRoundTrip : public testing::TestWithParam<FlacCase> {};

TEST_P(FlacRoundTrip, VerifiesAndDecodesToTheSourceBitForBit) {
    const auto& c = GetParam();
    TempDir dir;
    setOutput(44100, c.channels, c.bits, c.level, c.subset);
    const auto pcm =
        test::packPcm(test::makeSamples(c.bits, c.channels, 6000, c.level + 1), c.bits);
    std::string fileName;
    {
        // Given a .wav name, the writer is expected to replace the extension with .flac, as the
        // check below confirms.
        auto writer = FLACwriter::create(dir.file("song.wav"), state().config, outputFormat());
        fileName = writer->getFileName();
        writeInPieces(*writer, pcm, c.channels * c.bits / 8);
        // The inner scope destroys the writer before the file is tested, so nothing is still held
        // open.
        writer->finish();
    }
    EXPECT_EQ(fileName, dir.file("song.flac"));
    const auto verify = test::run({"flac", "-t", "-s", fileName});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_TRUE(flacDecode(fileName, c.bits) == pcm);
}

INSTANTIATE_TEST_SUITE_P(EveryWidthLevelAndSubsetChoice, FlacRoundTrip,
                         testing::ValuesIn(allCases()), caseName);

TEST(FlacWriter, DestructionAloneCompletesTheFile) {
    TempDir dir;
    setOutput(48000, 2, 16, 5, true);
    const auto pcm = test::packPcm(test::makeSamples(16, 2, 3000), 16);
    {
        auto writer = FLACwriter::create(dir.file("cut.flac"), state().config, outputFormat());
        // finish is never called, so leaving the scope alone must write out the rest and complete
        // the file.
        writer->write(pcm.data(), static_cast<int32_t>(pcm.size()));
    }
    EXPECT_EQ(test::run({"flac", "-t", "-s", dir.file("cut.flac")}).exitCode, 0);
    EXPECT_TRUE(flacDecode(dir.file("cut.flac"), 16) == pcm);
}

TEST(FlacWriter, NoSamplesStillGiveAValidEmptyFile) {
    TempDir dir;
    setOutput(44100, 1, 24, 5, true);
    // "empty" has no extension, and the writer appends .flac.
    FLACwriter::create(dir.file("empty"), state().config, outputFormat())->finish();
    EXPECT_EQ(test::run({"flac", "-t", "-s", dir.file("empty.flac")}).exitCode, 0);
    const auto info = test::run({"metaflac", "--show-total-samples", "--show-bps",
                                 "--show-channels", dir.file("empty.flac")});
    // Expects 0 total samples, 24 bits and 1 channel.
    EXPECT_EQ(info.out, "0\n24\n1\n");
}

// A rate outside the streamable subset shows whether the subset choice reaches libFLAC.
TEST(FlacWriter, SubsetSettingDecidesWhetherANonSubsetRateIsAccepted) {
    TempDir dir;
    const auto pcm = test::packPcm(test::makeSamples(16, 1, 2000), 16);
    // 100001 Hz at level 8 with the subset on must make create throw.
    setOutput(100001, 1, 16, 8, true);
    try {
        FLACwriter::create(dir.file("subset.flac"), state().config, outputFormat());
        ADD_FAILURE() << "a non-subset rate was accepted with the subset on";
    } catch (const WriterError& e) {
        EXPECT_STREQ(e.what(), "Can not initialize FLAC encoder");
    }
    setOutput(100001, 1, 16, 8, false);
    {
        auto writer = FLACwriter::create(dir.file("free.flac"), state().config, outputFormat());
        writer->write(pcm.data(), static_cast<int32_t>(pcm.size()));
        writer->finish();
    }
    EXPECT_EQ(test::run({"flac", "-t", "-s", dir.file("free.flac")}).exitCode, 0);
    EXPECT_EQ(test::run({"metaflac", "--show-sample-rate", dir.file("free.flac")}).out, "100001\n");
    EXPECT_TRUE(flacDecode(dir.file("free.flac"), 16) == pcm);
}

TEST(FlacWriter, RefusesWhatItCannotEncode) {
    TempDir dir;
    struct Refusal {
        std::string path;
        int bits;
    };
    // Each case must make create throw the initialisation error: a path in a folder that does not
    // exist, 32-bit input, and 12-bit input.
    const Refusal refusals[] = {
        {dir.file("missing/folder/out.flac"), 16},  // the file cannot be created
        {dir.file("float.flac"), 32},               // no 32-bit input is converted
        {dir.file("twelve.flac"), 12},
    };
    for (const auto& r : refusals) {
        setOutput(44100, 2, r.bits, 5, true);
        try {
            FLACwriter::create(r.path, state().config, outputFormat());
            ADD_FAILURE() << r.path << " was accepted";
        } catch (const WriterError& e) {
            EXPECT_STREQ(e.what(), "Can not initialize FLAC encoder") << r.path;
        }
    }
}

// A file size limit stands in for a full disk: the writer buffers, so the failure may
// show only at the end, when the buffer goes out.
TEST(FlacWriter, AFailedStoreIsADataWriteError) {
    TempDir dir;
    // Level 0 compresses least, so 176400 bytes of stereo 16-bit PCM overrun the 16384-byte limit.
    setOutput(44100, 2, 16, 0, true);
    const auto pcm = test::packPcm(test::makeSamples(16, 2, 44100), 16);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail as a call instead of ending the process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        auto writer = FLACwriter::create(dir.file("full.flac"), state().config, outputFormat());
        writer->write(pcm.data(), static_cast<int32_t>(pcm.size()));
        writer->finish();
    } catch (const WriterError& e) {
        error = e.what();
    }
    // Limit and handler are restored before the check, whatever the try block did.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(error, "Data write error");
}

TEST(FlacWriter, IsTheWriterTableRowForFlac) {
    const auto& row = outputFormatTable()[kFormatFLAC];
    EXPECT_EQ(row.className, "FLACwriter");
    TempDir dir;
    setOutput(44100, 1, 16, 0, true);
    // Only the last extension is replaced: via.table.mp3 → via.table.flac.
    auto writer = row.create(dir.file("via.table.mp3"), state().config, outputFormat());
    EXPECT_EQ(writer->getFileName(), dir.file("via.table.flac"));
}

}  // namespace
}  // namespace sonomorph
