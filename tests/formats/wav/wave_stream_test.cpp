/*
 * Tests reading WAV files through TFileWaveStream and TPCMWaveReader, one stream per file with a
 * reader built over it. TFileWaveStream parses the RIFF or RF64 chunks when constructed and
 * exposes the format, data offset and data size. TPCMWaveReader turns the data chunk into PCM
 * blocks through readPCM, converting coded formats to 16-bit PCM. Files are built with the Riff
 * helper and written to a temporary folder, and readAll drains a reader until it reports neither
 * progress nor a count. Tables pair damaged files with the exact numbered error text, declared
 * data sizes with the bytes delivered, and PCM layouts with block sizes. FlakyStream, a
 * TWaveStream over memory, supplies failed reads and an unknown file size.
 */
#include "formats/wav/wave_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "support/riffbuilder.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::Bytes;
using test::FmtFields;
using test::Riff;

// Everything a reader delivers until the end shows (0 consumed and 0 produced), with
// the size of each block.
struct Delivery {
    Bytes pcm;
    // Size of each non-final readPCM result, in call order.
    std::vector<int32_t> blocks;
};

Delivery readAll(TPCMWaveReader& reader) {
    Delivery out;
    std::vector<uint8_t> buffer(TPCMWaveReader::kDstSize);
    // count is passed in and out: set to the buffer size before each call, and readPCM may change
    // it. The end is a call with neither bytes produced nor a positive count. The guard turns a
    // reader that never ends into a failure instead of a hang.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        int32_t count = TPCMWaveReader::kDstSize;
        const int32_t produced = reader.readPCM(buffer.data(), count);
        if (produced <= 0 && count <= 0) return out;
        EXPECT_LE(produced, TPCMWaveReader::kDstSize);
        // Only the first produced bytes of the buffer are valid for this call.
        out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + produced);
        out.blocks.push_back(produced);
    }
    ADD_FAILURE() << "the reader never reached its end";
    return out;
}

// The text of the error that opening a file (stream and PCM reader) raises; empty when
// it opens.
std::string openError(const std::string& path) {
    // Both objects are built inside the try, so an error from parsing the stream or from setting
    // up the reader yields its text.
    try {
        TFileWaveStream stream(path);
        TPCMWaveReader reader(stream);
        return {};
    } catch (const WaveError& e) {
        return e.what();
    }
}

// The default fields serve as 16-bit stereo PCM; later checks rely on 2 channels.
FmtFields pcm16Stereo() { return FmtFields{}; }

// Standard MS ADPCM coefficient table after the samples-per-block field.
Bytes msAdpcmExtra(uint16_t samplesPerBlock) {
    Bytes extra;
    // Samples per block, then the coefficient count 7, then each pair as two 16-bit values,
    // negatives stored through the unsigned cast as their two's complement bits.
    test::put16(extra, samplesPerBlock);
    test::put16(extra, 7);
    const int16_t coefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                        {240, 0}, {460, -208}, {392, -232}};
    for (const auto& pair : coefficients) {
        test::put16(extra, static_cast<uint16_t>(pair[0]));
        test::put16(extra, static_cast<uint16_t>(pair[1]));
    }
    return extra;
}

struct DamagedCase {
    const char* name;
    Bytes file;
    const char* error;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFile : public testing::TestWithParam<DamagedCase> {
  protected:
    test::TempDir dir_;
};

TEST_P(DamagedFile, FailsToOpenWithItsNumberedError) {
    const auto path = dir_.file("damaged.wav");
    test::writeFile(path, GetParam().file);
    EXPECT_EQ(openError(path), GetParam().error);
}

Bytes truncated(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<DamagedCase> damagedCases() {
    const Bytes samples = test::patternBytes(400);
    const Bytes fmt16 = pcm16Stereo().body();
    const FmtFields adpcm = FmtFields::of(2, 1, 8000, 4).withAlign(256);
    const Bytes adpcmHead = adpcm.body();  // 16 bytes, no size field

    // Head plus a size field of 32 with no extra bytes behind it, so the extra runs past the fmt
    // chunk (Error 18).
    Bytes sizeFieldOnly = adpcmHead;
    test::put16(sizeFieldOnly, 32);
    // 17 bytes: the 2-byte size field is cut after its first byte (Error 17).
    Bytes oneExtraByte = adpcmHead;
    oneExtraByte.push_back(0);
    // 28 body bytes under a chunk that declares 50, with the file ending first (Error 18).
    Bytes extraCut = sizeFieldOnly;
    extraCut.resize(extraCut.size() + 10, 0);

    FmtFields zeroAlign = pcm16Stereo();
    zeroAlign.blockAlign = 0;
    // 9000 is wider than one 8192-byte read, which the "PcmBlockWiderThanARead" case expects to be
    // refused as Error 15.
    FmtFields hugeAlign = pcm16Stereo();
    hugeAlign.blockAlign = 9000;
    const FmtFields unknownTag = FmtFields::of(0x1234, 1, 8000, 8).withExtra({});
    // MPEG audio claiming 1.8 GHz: each decoded frame would be resampled to gigabytes.
    const FmtFields absurdRate = FmtFields::of(0x55, 1, 1795104576, 0).withAlign(1);
    // And claiming 1 Hz: the filter resampling 44.1 kHz frames to that took half a second
    // and 50 MB to build (found profiling wavestream_fuzz).
    const FmtFields crawlingRate = FmtFields::of(0x55, 1, 1, 0).withAlign(1);
    Bytes badGuid = test::extensibleExtra(16, 3, 1);
    // Flipping the last byte makes the GUID foreign to the reader (Error 26).
    badGuid.back() ^= 0xFF;
    const FmtFields unknownGuid = FmtFields::of(0xFFFE, 2, 44100, 16).withExtra(badGuid);
    const FmtFields shortExtensible = FmtFields::of(0xFFFE, 2, 44100, 16).withExtra({1, 2, 3, 4});
    // IMA ADPCM with an unusual bit depth, which the decoder refuses when opened (Error 27).
    const FmtFields imaBadBits =
        FmtFields::of(0x11, 1, 8000, 7).withAlign(256).withExtra({0xF9, 0x01});
    const FmtFields wideExtensible = FmtFields::of(0xFFFE, 2, 44100, 16)
                                         .withAlign(9000)
                                         .withExtra(test::extensibleExtra(16, 3, 1));
    // An RF64 data size that would carry the chunk walk past 2^64 and back to the start.
    Bytes wrappingDs64;
    // ds64 body: RIFF size, data size, frame count, then a zero table count, 28 bytes in all.
    test::put64(wrappingDs64, 0);
    test::put64(wrappingDs64, 0xFFFFFFFFFFFFFFF0u);
    test::put64(wrappingDs64, 0);
    test::put32(wrappingDs64, 0);

    // Each case pairs a file with the exact text expected on opening; the number in front tells
    // which check stopped it.
    return {
        {"EmptyFile", {}, "Error 12: Invalid multimedia file!"},
        {"HalfAChunkHeader", {'R', 'I', 'F', 'F', 0}, "Error 12: Invalid multimedia file!"},
        {"RiffWithoutForm", truncated(Riff().bytes(), 8), "Error 12: Invalid multimedia file!"},
        {"NotRiff", Riff("JUNK").fmt(pcm16Stereo()).data(samples).bytes(),
         "Error 13: Not a wave file!"},
        {"NotWave", Riff("RIFF", "AVI ").fmt(pcm16Stereo()).data(samples).bytes(),
         "Error 13: Not a wave file!"},
        {"Rf64WithoutDs64", Riff("RF64").fmt(pcm16Stereo()).data(samples).bytes(),
         "Error 13: Not a wave file!"},
        {"NoFmt", Riff().data(samples).bytes(), "Error 14: Cannot find 'fmt' chunk!"},
        {"Rf64DataSizeWrapsAround",
         Riff("RF64")
             .chunk("ds64", wrappingDs64)
             .data(samples, 0xFFFFFFFF)
             .fmt(pcm16Stereo())
             .bytes(),
         "Error 14: Cannot find 'fmt' chunk!"},
        {"FmtOfTwoBytes", Riff().chunk("fmt ", {1, 0}).data(samples).bytes(),
         "Error 15: Abnormal 'fmt' size!"},
        {"FmtCutInItsFirstBytes",
         Riff().chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 10), 16).bytes(),
         "Error 16: Cannot read 'fmt' chunk!"},
        {"SizeFieldCutByChunk", Riff().chunk("fmt ", oneExtraByte).data(samples).bytes(),
         "Error 17: Cannot read 'waveformatex' length!"},
        {"ExtraPastItsChunk", Riff().chunk("fmt ", sizeFieldOnly).data(samples).bytes(),
         "Error 18: Cannot read 'waveformatex'!"},
        {"ExtraCutByEndOfFile", Riff().chunk("fmt ", extraCut, 50).bytes(),
         "Error 18: Cannot read 'waveformatex'!"},
        {"FmtPastEndOfFile", Riff().chunk("fmt ", fmt16, 40).bytes(),
         "Error 20: Cannot ascend from 'fmt' chunk!"},
        {"ZeroBlockAlign", Riff().fmt(zeroAlign).data(samples).bytes(),
         "Error 15: Abnormal 'fmt' size!"},
        {"PcmBlockWiderThanARead", Riff().fmt(hugeAlign).data(test::patternBytes(9000)).bytes(),
         "Error 15: Abnormal 'fmt' size!"},
        {"NoData", Riff().fmt(pcm16Stereo()).chunk("LIST", test::patternBytes(20)).bytes(),
         "Error 21: Cannot seek to data!"},
        {"ChunkSizePastEndHidesData",
         Riff().fmt(pcm16Stereo()).chunk("JUNK", Bytes(10), 0x7FFFFFF0).data(samples).bytes(),
         "Error 21: Cannot seek to data!"},
        {"UnknownFormatTag", Riff().fmt(unknownTag).data(samples).bytes(),
         "Error 26: Cannot suggest pcm format."},
        {"CodedRateBeyondAnyCodec", Riff().fmt(absurdRate).data(samples).bytes(),
         "Error 26: Cannot suggest pcm format."},
        {"CodedRateBelowAnyCodec", Riff().fmt(crawlingRate).data(samples).bytes(),
         "Error 26: Cannot suggest pcm format."},
        {"ExtensibleWithForeignGuid", Riff().fmt(unknownGuid).data(samples).bytes(),
         "Error 26: Cannot suggest pcm format."},
        {"ExtensibleTooShort", Riff().fmt(shortExtensible).data(samples).bytes(),
         "Error 26: Cannot suggest pcm format."},
        {"DecoderRefusesHeader", Riff().fmt(imaBadBits).data(test::patternBytes(512)).bytes(),
         "Error 27: Cannot open acm stream."},
        {"ExtensibleBlockWiderThanARead",
         Riff().fmt(wideExtensible).data(test::patternBytes(9000)).bytes(),
         "Error 30: Cannot recommend an acm stream size."},
    };
}

INSTANTIATE_TEST_SUITE_P(WaveStream, DamagedFile, testing::ValuesIn(damagedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Both a missing path and a folder with a .wav name must fail with Error 24.
TEST(WaveStream, FilesThatCannotBeOpenedFailWithError24) {
    test::TempDir dir;
    EXPECT_EQ(openError(dir.file("missing.wav")), "Error 24: Cannot open file.");
    std::filesystem::create_directory(dir.file("folder.wav"));
    EXPECT_EQ(openError(dir.file("folder.wav")), "Error 24: Cannot open file.");
}

// Declared data sizes against what the file holds: 1003 bytes of 16-bit stereo are
// present (a partial frame at the end), followed by nothing or by a trailing chunk.
struct DataSizeCase {
    // declared is written into the data chunk header; expectedSize is the data size the stream
    // must report and the reader deliver.
    const char* name;
    std::optional<uint32_t> declared;  // nullopt: the true size
    bool trailingChunk;
    uint64_t expectedSize;
};

void PrintTo(const DataSizeCase& c, std::ostream* os) { *os << c.name; }

class DataSize : public testing::TestWithParam<DataSizeCase> {};

TEST_P(DataSize, YieldsWholeBlocksOfTheBytesPresent) {
    const auto& c = GetParam();
    const Bytes samples = test::patternBytes(1003);
    Riff riff;
    // No pad byte: the odd tail stands for a file cut short.
    riff.fmt(pcm16Stereo()).chunk("data", samples, c.declared, false);
    if (c.trailingChunk) riff.chunk("LIST", test::patternBytes(16, 7));
    const Bytes file = riff.bytes();

    test::TempDir dir;
    const auto path = dir.file("sized.wav");
    test::writeFile(path, file);
    TFileWaveStream stream(path);
    // 12 RIFF bytes, 24 for fmt and 8 for the data header put the samples at offset 44.
    EXPECT_EQ(stream.dataOffset(), 44u);
    EXPECT_EQ(stream.dataSize(), c.expectedSize);
    EXPECT_EQ(stream.fileSize(), file.size());

    TPCMWaveReader reader(stream);
    const auto delivered = readAll(reader).pcm;
    // Taken from the file itself because a size running over the trailing chunk includes its
    // header and body bytes.
    const Bytes expected(file.begin() + 44, file.begin() + 44 + c.expectedSize);
    EXPECT_EQ(delivered, expected);
}

INSTANTIATE_TEST_SUITE_P(
    WaveStream, DataSize,
    testing::Values(DataSizeCase{"Exact", std::nullopt, false, 1000},
                    DataSizeCase{"ZeroMeansToTheEnd", 0u, false, 1000},
                    DataSizeCase{"AllOnesMeansToTheEnd", 0xFFFFFFFFu, false, 1000},
                    DataSizeCase{"PastTheEndIsCut", 5000u, false, 1000},
                    DataSizeCase{"ShorterThanPresent", 400u, false, 400},
                    DataSizeCase{"ZeroRunsOverTrailingChunk", 0u, true, 1024},
                    DataSizeCase{"ExactStopsBeforeTrailingChunk", std::nullopt, true, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// PCM goes out in reads of 8192 bytes cut to whole frames, the last one shorter.
struct BlockCase {
    uint16_t bits;
    uint16_t channels;
    size_t dataBytes;
    std::vector<int32_t> blocks;
};

class PcmBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(PcmBlocks, AreWholeFramesOfAtMost8192Bytes) {
    const auto& c = GetParam();
    const FmtFields format = FmtFields::of(1, c.channels, 44100, c.bits);
    const Bytes samples = test::patternBytes(c.dataBytes);
    test::TempDir dir;
    const auto path = dir.file("blocks.wav");
    test::writeFile(path, Riff().fmt(format).data(samples).bytes());

    TFileWaveStream stream(path);
    TPCMWaveReader reader(stream);
    // PCM needs no conversion, so the reader's format equals the file's header.
    EXPECT_EQ(reader.pcmFormat(), stream.format().head);
    const auto delivery = readAll(reader);
    EXPECT_EQ(delivery.blocks, c.blocks);
    EXPECT_EQ(delivery.pcm, samples);
}

INSTANTIATE_TEST_SUITE_P(WaveStream, PcmBlocks,
                         testing::Values(BlockCase{16, 2, 20000, {8192, 8192, 3616}},
                                         BlockCase{24, 2, 19998, {8190, 8190, 3618}},
                                         BlockCase{24, 1, 8190, {8190}}, BlockCase{8, 1, 1, {1}}));

TEST(WaveStream, CountOfZeroOrLessReadsNothing) {
    test::TempDir dir;
    const auto path = dir.file("pcm.wav");
    test::writeFile(path, Riff().fmt(pcm16Stereo()).data(test::patternBytes(4000)).bytes());
    TFileWaveStream stream(path);
    TPCMWaveReader reader(stream);
    std::vector<uint8_t> buffer(TPCMWaveReader::kDstSize);
    // Zero and negative counts return 0 without consuming data, as readAll then still gets all
    // 4000 bytes.
    for (int32_t asked : {0, -5}) {
        int32_t count = asked;
        EXPECT_EQ(reader.readPCM(buffer.data(), count), 0);
    }
    EXPECT_EQ(readAll(reader).pcm.size(), 4000u);
}

// Layouts that real writers produce: chunks before "fmt ", between "fmt " and "data",
// odd sizes with their pad byte, "data" ahead of "fmt ", a RIFF size that stops short
// of the chunks (streaming writers), a PCM record with extra bytes.
TEST(WaveStream, FindsFmtAndDataWhereverTheChunksLie) {
    const Bytes samples = test::patternBytes(600, 3);
    FmtFields withExtra = pcm16Stereo();
    // These extra bytes follow a PCM record, and the checks below require cbSize 0 and no extra
    // after parsing.
    withExtra.extra = Bytes{0x4A, 0x55};  // size field of a PCM record is ignored
    const std::vector<std::pair<const char*, Bytes>> layouts = {
        {"junk first", Riff().chunk("JUNK", Bytes(28)).fmt(pcm16Stereo()).data(samples).bytes()},
        {"odd chunks between", Riff()
                                   .fmt(pcm16Stereo())
                                   .chunk("LIST", Bytes(13, 'x'))
                                   .chunk("fact", Bytes(3))
                                   .data(samples)
                                   .bytes()},
        {"data before fmt", Riff().data(samples).fmt(pcm16Stereo()).bytes()},
        {"riff size too small", Riff().riffSize(4).fmt(pcm16Stereo()).data(samples).bytes()},
        {"pcm record with size field", Riff().fmt(withExtra).data(samples).bytes()},
    };
    test::TempDir dir;
    // Every layout must parse to the same stereo format and deliver the same samples.
    for (const auto& [name, file] : layouts) {
        SCOPED_TRACE(name);
        const auto path = dir.file("layout.wav");
        test::writeFile(path, file);
        TFileWaveStream stream(path);
        EXPECT_EQ(stream.format().head.nChannels, 2);
        EXPECT_EQ(stream.format().head.cbSize, 0);
        EXPECT_TRUE(stream.format().extra.empty());
        TPCMWaveReader reader(stream);
        EXPECT_EQ(readAll(reader).pcm, samples);
    }
}

TEST(WaveStream, Rf64TakesItsSizesFromDs64) {
    const Bytes samples = test::patternBytes(2000, 9);
    Bytes ds64;
    test::put64(ds64, 0);     // RIFF size (unused by the reader)
    test::put64(ds64, 1500);  // data size: less than present, so the trailing bytes stay out
    test::put64(ds64, 375);   // frames
    test::put32(ds64, 0);
    // The 32-bit RIFF and data sizes are all ones, so the 1500 in ds64 decides; the other 500
    // bytes present are left out.
    const Bytes file = Riff("RF64")
                           .riffSize(0xFFFFFFFF)
                           .chunk("ds64", ds64)
                           .fmt(pcm16Stereo())
                           .data(samples, 0xFFFFFFFF)
                           .bytes();
    test::TempDir dir;
    const auto path = dir.file("big.wav");
    test::writeFile(path, file);
    TFileWaveStream stream(path);
    EXPECT_EQ(stream.dataSize(), 1500u);
    TPCMWaveReader reader(stream);
    EXPECT_EQ(readAll(reader).pcm, Bytes(samples.begin(), samples.begin() + 1500));
}

// A memory stream whose reads fail from a given offset on, and whose size may be
// unknown: the I/O failures a file seldom shows.
class FlakyStream : public TWaveStream {
  public:
    // Parsing runs in this constructor, once bytes_, failFrom_ and sizeKnown_ are set, so the raw
    // hooks below work on the stream's real contents.
    FlakyStream(Bytes bytes, uint64_t failFrom, bool sizeKnown = true)
        : bytes_(std::move(bytes)), failFrom_(failFrom), sizeKnown_(sizeKnown) {
        parse();
    }

  protected:
    int64_t readRaw(void* buffer, size_t count) override {
        // -1 reports failure for every read starting at or after failFrom_; reads starting before
        // it still succeed.
        if (pos_ >= failFrom_) return -1;
        // Copies what is left from pos_, which is 0 once pos_ reaches or passes the end.
        const size_t n =
            std::min<uint64_t>(count, bytes_.size() - std::min<uint64_t>(pos_, bytes_.size()));
        if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<int64_t>(n);
    }
    // Any offset is accepted; reads past the end then return 0.
    bool seekRaw(uint64_t offset) override {
        pos_ = offset;
        return true;
    }
    // -1 stands for an unknown size.
    int64_t sizeRaw() override { return sizeKnown_ ? static_cast<int64_t>(bytes_.size()) : -1; }

  private:
    Bytes bytes_;
    uint64_t failFrom_;
    bool sizeKnown_;
    uint64_t pos_ = 0;
};

TEST(WaveStream, FailedDataReadRaisesError09) {
    const Bytes file = Riff().fmt(pcm16Stereo()).data(test::patternBytes(20000)).bytes();
    // Failing from 44 + 8192 lets the first 8192-byte block through, then makes the next read
    // fail.
    FlakyStream stream(file, 44 + 8192);
    TPCMWaveReader reader(stream);
    std::vector<uint8_t> buffer(TPCMWaveReader::kDstSize);
    int32_t count = TPCMWaveReader::kDstSize;
    EXPECT_EQ(reader.readPCM(buffer.data(), count), 8192);
    count = TPCMWaveReader::kDstSize;
    try {
        reader.readPCM(buffer.data(), count);
        ADD_FAILURE() << "a failed read went unnoticed";
    } catch (const WaveError& e) {
        EXPECT_STREQ(e.what(), "Error 09: Cannot read from file.");
    }
}

TEST(WaveStream, UnknownFileSizeRaisesError22) {
    const Bytes file = Riff().fmt(pcm16Stereo()).data(test::patternBytes(100)).bytes();
    try {
        // With no size known, constructing the stream must throw Error 22.
        FlakyStream stream(file, UINT64_MAX, false);
        ADD_FAILURE() << "opened without knowing the file size";
    } catch (const WaveError& e) {
        EXPECT_STREQ(e.what(), "Error 22: Cannot get info!");
    }
}

// MS ADPCM blocks whose predictor index is out of range: the decoder accepts none.
TEST(WaveStream, SourceTheDecoderRejectsThroughoutRaisesError34) {
    const FmtFields adpcm =
        FmtFields::of(2, 1, 8000, 4).withAlign(256).withExtra(msAdpcmExtra(500));
    test::TempDir dir;
    const auto path = dir.file("garbage.wav");
    // Eight 256-byte blocks of 0xFF; none decodes, so draining must throw Error 34.
    test::writeFile(path, Riff().fmt(adpcm).data(Bytes(256 * 8, 0xFF)).bytes());
    TFileWaveStream stream(path);
    TPCMWaveReader reader(stream);
    try {
        readAll(reader);
        ADD_FAILURE() << "undecodable data passed as converted";
    } catch (const WaveError& e) {
        EXPECT_STREQ(e.what(), "Error 34: Unable to convert sample.");
    }
}

// A-law with the 16-byte record (no size field) is common; it must not borrow the next
// chunk's bytes as its extra size.
TEST(WaveStream, ShortRecordOfACodecHasNoExtraBytes) {
    const FmtFields alaw = FmtFields::of(6, 1, 8000, 8);
    const Bytes samples = test::patternBytes(3000, 5);
    test::TempDir dir;
    const auto path = dir.file("alaw.wav");
    test::writeFile(path, Riff().fmt(alaw).data(samples).bytes());
    TFileWaveStream stream(path);
    // cbSize 0 shows the next chunk's bytes were not taken as the size field.
    EXPECT_EQ(stream.format().head.cbSize, 0);
    TPCMWaveReader reader(stream);
    // A-law comes out as 16-bit PCM, compared byte for byte with ffmpeg's s16le decoding.
    EXPECT_EQ(reader.pcmFormat().wBitsPerSample, 16);
    EXPECT_EQ(readAll(reader).pcm, test::ffmpegDecode(path, "s16le"));
}

}  // namespace
}  // namespace sonomorph
