// TMonkey: the Monkey's Audio header, old (before 3.98) and new layout, on files of the
// real encoder and on headers built here to show one rule each.

#include "formats/ape/ape_info.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;
using test::testdata;

// Expected TMonkey fields for one file under the testdata "ape/" folder.
struct RealFile {
    const char* file;
    bool valid;
    uint16_t version;
    uint16_t level;
    const char* name;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    int64_t samples;
};

// Makes gtest print the file name for a case instead of the struct's raw bytes.
void PrintTo(const RealFile& f, std::ostream* os) { *os << f.file; }

class MonkeyRealFiles : public ::testing::TestWithParam<RealFile> {};

// readFromFile's return value must equal valid. duration must stay finite even for the zero-rate
// file, and equals samples / rate otherwise; for example, 156556 / 44100 is about 3.55 s.
TEST_P(MonkeyRealFiles, ReadsTheHeaderAsTheFileStatesIt) {
    const RealFile& f = GetParam();
    TMonkey m;
    EXPECT_EQ(m.readFromFile(testdata(std::string("ape/") + f.file)), f.valid);
    EXPECT_EQ(m.valid, f.valid);
    EXPECT_EQ(m.version, f.version);
    EXPECT_EQ(m.compressionLevel, f.level);
    EXPECT_EQ(m.compressionName(), f.name);
    EXPECT_EQ(m.channels, f.channels);
    EXPECT_EQ(m.sampleRate, f.rate);
    EXPECT_EQ(m.bitsPerSample, f.bits);
    EXPECT_EQ(m.totalSamples, f.samples);
    EXPECT_TRUE(std::isfinite(m.duration()));
    if (f.rate > 0) {
        EXPECT_DOUBLE_EQ(m.duration(), static_cast<double>(f.samples) / f.rate);
    }
}

// Facts from SOURCES.tsv / EXPECTED.tsv: 3.90 header-only file of 689262 sample frames
// (15.63 s), the 3.99 files of 156556 (3.55 s) with and without an ID3v2 tag in front,
// mono Insane files of one second, a truncated 3.99 header, and a fuzzed header whose
// sample rate is 0 (no division by zero).
INSTANTIATE_TEST_SUITE_P(
    Files, MonkeyRealFiles,
    ::testing::Values(
        RealFile{"mac-390-hdr.ape", true, 3900, 4000, "Extra High", 2, 44100, 16, 689262},
        RealFile{"mac-399-tagged.ape", true, 3990, 3000, "High", 2, 44100, 16, 156556},
        RealFile{"mac-399-id3v2.ape", true, 3990, 3000, "High", 2, 44100, 16, 156556},
        RealFile{"full.ape", true, 3990, 5000, "Insane", 1, 44100, 16, 44100},
        RealFile{"image.ape", true, 3990, 5000, "Insane", 1, 44100, 16, 44100},
        RealFile{"APE.ape", true, 3990, 3000, "High", 2, 44100, 16, 73728 + 42662},
        RealFile{"zerodiv.ape", false, 150, 0xFF00, "65280", 0x2000, 0, 8,
                 int64_t{0x6354D8 - 1} * 9216}),
    [](const auto& info) {
        // Every non-alphanumeric character becomes '_', so "mac-390-hdr.ape" becomes
        // "mac_390_hdr_ape".
        std::string n = info.param.file;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// ---------------------------------------------------------------------------------------

void put16(std::vector<uint8_t>& v, uint32_t x) {
    // Little-endian: the low byte goes first.
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// Writes the low half and then the high half, so 0x12345678 is stored as 78 56 34 12.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Defaults describe a valid new-layout file with a 52-byte descriptor and a 24-byte header.
struct NewHeader {
    uint16_t version = 3990;
    uint32_t descriptorBytes = 52;
    uint32_t headerBytes = 24;
    uint16_t level = 2000;
    uint32_t blocksPerFrame = 73728;
    uint32_t finalBlocks = 1000;
    uint32_t frames = 100;
    uint16_t bits = 16;
    uint16_t channels = 2;
    uint32_t rate = 44100;
};

// The descriptor is 4 + 2 + 2 + 4 + 4 + 20 + 16 = 52 bytes. The header that follows is 2 + 2 + 4 +
// 4 + 4 + 2 + 2 + 4 = 24 bytes: level, then a 16-bit field, blocks per frame, final blocks,
// frames, bits, channels and rate.
std::vector<uint8_t> build(const NewHeader& h) {
    std::vector<uint8_t> v = {'M', 'A', 'C', ' '};
    put16(v, h.version);
    put16(v, 0);
    put32(v, h.descriptorBytes);
    put32(v, h.headerBytes);
    for (int i = 0; i < 5; ++i) put32(v, 0);  // seek table, wave header, data, tail sizes
    v.resize(v.size() + 16, 0);               // MD5
    // A descriptor stated longer than 52 bytes is filled with 0xEE bytes, which the reader must
    // step over by the stated length.
    v.resize(v.size() + (h.descriptorBytes > 52 ? h.descriptorBytes - 52 : 0), 0xEE);
    put16(v, h.level);
    put16(v, 32);
    put32(v, h.blocksPerFrame);
    put32(v, h.finalBlocks);
    put32(v, h.frames);
    put16(v, h.bits);
    put16(v, h.channels);
    put32(v, h.rate);
    return v;
}

struct OldHeader {
    uint16_t version = 3900;
    uint16_t level = 2000;
    uint16_t flags = 0;
    uint32_t frames = 3;
    uint32_t finalBlocks = 500;
};

// Old layout: version, level, flags, channels, rate, stored wave header size, terminating bytes,
// frames, final blocks, peak.
std::vector<uint8_t> build(const OldHeader& h) {
    std::vector<uint8_t> v = {'M', 'A', 'C', ' '};
    put16(v, h.version);
    put16(v, h.level);
    put16(v, h.flags);
    // Two channels.
    put16(v, 2);
    put32(v, 44100);
    put32(v, 44);  // stored wave header
    put32(v, 0);   // terminating bytes
    put32(v, h.frames);
    put32(v, h.finalBlocks);
    put32(v, 0);  // peak level
    return v;
}

// readFromFile takes only a path, so the bytes go through a temporary file. Its return value is
// dropped; callers check valid.
TMonkey readBytes(const std::vector<uint8_t>& bytes) {
    TempDir dir;
    test::writeFile(dir.file("x.ape"), bytes);
    TMonkey m;
    m.readFromFile(dir.file("x.ape"));
    return m;
}

// 100 frames are 99 full frames of 73728 plus a final 1000, giving 7300072 samples; 7300072 /
// 44100 is about 165.53 s.
TEST(MonkeyHeader, DurationCountsFullFramesAndTheFinalOne) {
    const TMonkey m = readBytes(build(NewHeader{}));
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.totalSamples, 99 * 73728 + 1000);
    EXPECT_NEAR(m.duration(), 165.53, 0.005);
}

// Known levels map to names. Any other nonzero level prints as its number, while 0 gives
// "Unknown".
TEST(MonkeyHeader, CompressionNamesAndNumbers) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "Unknown"},       {1000, "Fast"},   {2000, "Normal"},    {3000, "High"},
        {4000, "Extra High"}, {5000, "Insane"}, {6000, "BrainDead"}, {2500, "2500"},
        {7000, "7000"},       {999, "999"}};
    for (const auto& [level, name] : cases) {
        NewHeader h;
        h.level = level;
        EXPECT_EQ(readBytes(build(h)).compressionName(), name) << level;
    }
}

// With 60 descriptor bytes, 8 filler bytes are skipped and the header still reads correctly.
TEST(MonkeyHeader, LongerDescriptorIsSteppedOverShortHeaderLeavesFieldsEmpty) {
    NewHeader longer;
    longer.descriptorBytes = 60;
    const TMonkey a = readBytes(build(longer));
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.sampleRate, 44100u);
    EXPECT_EQ(a.compressionLevel, 2000);

    // Only 20 header bytes are read: the sample rate stays 0 and the file is not valid.
    NewHeader shorter;
    // Within the header, channels sit at bytes 18 to 19 and the rate at bytes 20 to 23, so 20
    // bytes still cover channels but not the rate.
    shorter.headerBytes = 20;
    const TMonkey b = readBytes(build(shorter));
    EXPECT_FALSE(b.valid);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.sampleRate, 0u);
    EXPECT_EQ(b.duration(), 0);
}

// Going by these cases, flag 1 gives 8 bits, flag 8 gives 24 bits, and both together give 8 bits.
// Version 3950 gives 294912 blocks per frame. The 3800 and 3890 cases at levels 3000 and 5000 give
// 9216, and the others give 73728.
TEST(MonkeyHeader, OldHeaderBitsAndFrameLengthByVersionFlagsAndLevel) {
    struct Case {
        OldHeader h;
        uint16_t bits;
        uint32_t blocksPerFrame;
    };
    const Case cases[] = {
        {{3900, 2000, 0, 3, 500}, 16, 73728},  {{3900, 2000, 1, 3, 500}, 8, 73728},
        {{3900, 2000, 8, 3, 500}, 24, 73728},  {{3900, 2000, 9, 3, 500}, 8, 73728},
        {{3950, 2000, 0, 3, 500}, 16, 294912}, {{3800, 4000, 0, 3, 500}, 16, 73728},
        {{3800, 3000, 0, 3, 500}, 16, 9216},   {{3890, 5000, 0, 3, 500}, 16, 9216},
    };
    for (const auto& c : cases) {
        const TMonkey m = readBytes(build(c.h));
        SCOPED_TRACE(testing::Message()
                     << c.h.version << " level " << c.h.level << " flags " << c.h.flags);
        EXPECT_TRUE(m.valid);
        EXPECT_EQ(m.bitsPerSample, c.bits);
        EXPECT_EQ(m.blocksPerFrame, c.blocksPerFrame);
        // Three frames are two full frames plus the final 500.
        EXPECT_EQ(m.totalSamples, 2 * int64_t{c.blocksPerFrame} + 500);
        EXPECT_EQ(m.headerBytes, 44u);
    }
}

TEST(MonkeyHeader, Id3v2TagInFrontIsSkipped) {
    // ID3v2 sizes use 7 bits per byte, so a 1 in the third size byte is 1 << 7 = 128.
    std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};  // 128 bytes of tag body
    bytes.resize(10 + 128, 0);
    const auto ape = build(NewHeader{});
    bytes.insert(bytes.end(), ape.begin(), ape.end());
    const TMonkey m = readBytes(bytes);
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.totalSamples, 99 * 73728 + 1000);
}

// Each broken form must read as invalid with a zero duration: a wrong signature, a cut at 60 bytes
// inside the 76-byte header, zero frames, a huge descriptor length, an oversized ID3 tag,
// overflowing counts, an empty file, and three bytes.
TEST(MonkeyHeader, BrokenFilesAreNotValid) {
    const auto whole = build(NewHeader{});
    std::vector<uint8_t> wrongId = whole;
    wrongId[0] = 'R';
    std::vector<uint8_t> truncated(whole.begin(), whole.begin() + 60);
    NewHeader noFrames;
    noFrames.frames = 0;
    auto huge = build(NewHeader{});
    // Bytes 8 to 11 are the descriptor length, which becomes 0xFFFFFFF0 little-endian.
    huge[8] = 0xF0, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0xFF;
    // An ID3v2 size past the end of the file counts as no tag: "ID3" is then no signature.
    std::vector<uint8_t> id3TooLong = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    id3TooLong.insert(id3TooLong.end(), whole.begin(), whole.end());
    // Found by monkey_fuzz: frame counts whose product overflows 64 signed bits.
    NewHeader countsOverflow;
    countsOverflow.blocksPerFrame = 0xFFFFFFFE;
    countsOverflow.frames = 0xFFFFFFFF;
    countsOverflow.finalBlocks = 0xFFFFFFFF;

    for (const auto& bytes :
         {wrongId, truncated, build(noFrames), huge, id3TooLong, build(countsOverflow),
          std::vector<uint8_t>{}, std::vector<uint8_t>{'M', 'A', 'C'}}) {
        const TMonkey m = readBytes(bytes);
        EXPECT_FALSE(m.valid);
        EXPECT_EQ(m.duration(), 0);
    }

    // A path that cannot be opened makes readFromFile return false.
    TMonkey missing;
    EXPECT_FALSE(missing.readFromFile("/nonexistent/file.ape"));
}

}  // namespace
}  // namespace sonomorph
