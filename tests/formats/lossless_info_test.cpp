// The analysers of the WavPack, TTA, OptimFROG and CD track readers: real files of other
// tools against the facts their own projects state, and headers built here for the
// corners (rate index 15, a channel mode, a length the encoder never learnt).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/cda/cda_info.h"
#include "formats/ofr/ofr_info.h"
#include "formats/tta/tta_info.h"
#include "formats/wavpack/wavpack_info.h"
#include "support/testsupport.h"
#include "tags/tag_file.h"

namespace sonomorph {
namespace {

using test::TempDir;
using test::testdata;

// Stores the low `bytes` bytes of v little-endian from b[at]. The caller must have sized b, e.g.
// putLe(b, 12, 1, 2) writes 0x01 0x00 at 12 and 13.
void putLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(WAVPackfile, RealFilesGiveTheirLengthRateAndTag) {
    struct Row {
        const char* name;
        double seconds;  // as mutagen and TagLib state it
        int rate;
        int channels;
        const char* title;
    };
    const std::vector<Row> rows{
        {"wv/silence-44-s.wv", 3.684, 44100, 2, "Silence"},
        {"wv/tagged.wv", 3.550, 44100, 2, "TestTitle"},
        {"wv/full.wv", 1.0, 44100, 1, "full"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TWAVPackfile wv;
        ASSERT_TRUE(wv.readFromFile(testdata(row.name)));
        EXPECT_NEAR(wv.duration(), row.seconds, 0.01);
        EXPECT_EQ(wv.sampleRate, row.rate);
        EXPECT_EQ(wv.channels, row.channels);
        // Only a positive bit rate is required here, since the exact value is checked on one file
        // below.
        EXPECT_GT(wv.bitRate(), 0);
        EXPECT_EQ(wv.apeTag.getField("Title"), row.title);
    }
    // TagLib: 172 kbit/s over the file less its tag.
    TWAVPackfile tagged;
    tagged.readFromFile(testdata("wv/tagged.wv"));
    EXPECT_EQ(std::lround(tagged.bitRate()), 172);
}

TEST(WAVPackfile, HeaderCorners) {
    TempDir dir;
    // Builds a zeroed 64-byte header holding the magic, the fields at offsets 4 and 8, the total
    // sample count at 12 and the flags at 24.
    auto block = [](uint32_t total, uint32_t flags) {
        std::vector<uint8_t> b(64, 0);
        std::memcpy(b.data(), "wvpk", 4);
        putLe(b, 4, 56, 4);
        putLe(b, 8, 0x407, 2);
        putLe(b, 12, total, 4);
        putLe(b, 24, flags, 4);
        return b;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found;
        int rate;
        int channels;
        double seconds;
    };
    // The flags carry the rate index from bit 23: 9 → 44100 Hz and 10 → 48000 Hz, and the added 4
    // makes the mono row. Duration is total / rate, e.g. 88200 / 44100 = 2.0. 0xFFFFFFFF means
    // unknown, giving 0 rather than about 97391 s. Rows without the magic, or that are too short,
    // fail and leave every field at zero.
    const std::vector<Row> rows{
        {"index9_stereo", block(88200, 9u << 23), true, 44100, 2, 2.0},
        {"index10_mono", block(48000, 10u << 23 | 4), true, 48000, 1, 1.0},
        // Index 15 marks a rate stored elsewhere: counted as 44100 Hz.
        {"index15", block(44100, 15u << 23), true, 44100, 2, 1.0},
        // Written as a stream: the length is not known, not 27 hours.
        {"unknown_length", block(0xFFFFFFFF, 9u << 23), true, 44100, 2, 0.0},
        {"not_wavpack", std::vector<uint8_t>(64, 'x'), false, 0, 0, 0.0},
        {"short", std::vector<uint8_t>{'w', 'v', 'p', 'k'}, false, 0, 0, 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(std::string(row.name) + ".wv");
        test::writeFile(path, row.bytes);
        TWAVPackfile wv;
        EXPECT_EQ(wv.readFromFile(path), row.found);
        EXPECT_EQ(wv.sampleRate, row.rate);
        EXPECT_EQ(wv.channels, row.channels);
        EXPECT_DOUBLE_EQ(wv.duration(), row.seconds);
        // fileSize is set only when a header was found.
        EXPECT_EQ(wv.fileSize != 0, row.found);
    }
    TWAVPackfile wv;
    // A missing file throws rather than returning false.
    EXPECT_THROW(wv.readFromFile(dir.file("missing.wv")), AnalyserFileError);
}

TEST(WAVPackfile, VersionThreeRiffHeader) {
    // The layout of the old format as v2.wv has it, with a length filled in.
    auto bytes = test::readFile(testdata("wv/v2.wv"));
    ASSERT_GT(bytes.size(), 0x40u);
    // 441000 samples at 44100 Hz give the 10.0 s expected below.
    putLe(bytes, 0x3C, 441000, 4);  // total samples of the "wvpk" header in the data chunk
    TempDir dir;
    test::writeFile(dir.file("v3.wv"), bytes);
    TWAVPackfile wv;
    ASSERT_TRUE(wv.readFromFile(dir.file("v3.wv")));
    EXPECT_EQ(wv.channels, 2);
    EXPECT_EQ(wv.sampleRate, 44100);
    EXPECT_DOUBLE_EQ(wv.duration(), 10.0);
}

TEST(TTTA, RealFilesWithAndWithoutTagsInFront) {
    for (const char* name : {"tta/empty.tta", "tta/tagged.tta"}) {
        SCOPED_TRACE(name);
        TTTA tta;
        ASSERT_TRUE(tta.readFromFile(testdata(name)));
        // TagLib: 162496 frames, 3685 ms, 16 bits, stereo, 173 kbit/s.
        EXPECT_EQ(tta.dataLength, 162496u);
        EXPECT_EQ(tta.sampleRate, 44100u);
        EXPECT_EQ(tta.channels, 2);
        EXPECT_EQ(tta.bitsPerSample, 16);
        EXPECT_NEAR(tta.duration(), 3.685, 0.001);
    }
    TTTA plain;
    plain.readFromFile(testdata("tta/empty.tta"));
    EXPECT_EQ(std::lround(plain.bitRate()), 173);
    TTTA tagged;
    tagged.readFromFile(testdata("tta/tagged.tta"));
    EXPECT_TRUE(tagged.id3v2.exists);
    TagFrame tags;
    tagged.getTags(tags);
    EXPECT_EQ(tags.title, "TestTitle");
}

TEST(TTTA, NotTrueAudioOrMissing) {
    TempDir dir;
    test::writeFile(
        dir.file("zero_rate.tta"),
        std::string("TTA1\x01\0\x02\0\x10\0\0\0\0\0\x10\0\0\0", 18) + std::string(8, '\0'));
    TTTA tta;
    ASSERT_TRUE(tta.readFromFile(dir.file("zero_rate.tta")));
    EXPECT_EQ(tta.duration(), 0);  // no rate: no length and no division by zero
    EXPECT_EQ(tta.bitRate(), 0);
    test::writeFile(dir.file("other.tta"), std::string(40, 'A'));
    // The same object is reused, so the zero fileSize shows that a failed read clears what the
    // earlier read set.
    EXPECT_FALSE(tta.readFromFile(dir.file("other.tta")));
    EXPECT_EQ(tta.fileSize, 0);
    EXPECT_THROW(tta.readFromFile(dir.file("missing.tta")), AnalyserFileError);
}

TEST(TOptimFrog, RealFilesAndChannelModes) {
    struct Row {
        const char* name;
        double seconds;
    };
    for (const Row& row : {Row{"ofr/empty.ofr", 3.68}, Row{"ofr/silence-2s-44100-16.ofr", 2.0}}) {
        SCOPED_TRACE(row.name);
        TOptimFrog ofr;
        ASSERT_TRUE(ofr.readFromFile(testdata(row.name)));
        EXPECT_EQ(ofr.channels(), 2);
        EXPECT_EQ(ofr.sampleRate, 44100u);
        EXPECT_NEAR(ofr.duration(), row.seconds, 0.01);
    }

    // Length across both parts, divided among the channels.
    TempDir dir;
    // A 23-byte header: "OFR " magic, sample count low 32 bits at 8 and next 16 bits at 12,
    // channel mode byte at 15, rate at 16.
    std::vector<uint8_t> h(23, 0);
    std::memcpy(h.data(), "OFR ", 4);
    putLe(h, 8, 0x00000010, 4);
    putLe(h, 12, 0x0001, 2);  // 2^32 + 16 samples over all channels
    putLe(h, 16, 48000, 4);
    struct Mode {
        uint8_t mode;
        uint64_t frames;
    };
    // Mode 0 divides by one channel, giving 0x100000010, and mode 1 by two: (2^32 + 16) / 2 =
    // 0x80000008. The unknown mode 200 gives 0 frames.
    for (const Mode& m : {Mode{0, 0x100000010ull}, Mode{1, 0x80000008ull}, Mode{200, 0}}) {
        h[15] = m.mode;
        test::writeFile(dir.file("h.ofr"), h);
        TOptimFrog ofr;
        ASSERT_TRUE(ofr.readFromFile(dir.file("h.ofr")));
        EXPECT_EQ(ofr.samples(), m.frames) << int(m.mode);
    }
    // With rate 0, duration and bit rate come out as 0 instead of dividing by zero.
    putLe(h, 16, 0, 4);
    h[15] = 1;
    test::writeFile(dir.file("h.ofr"), h);
    TOptimFrog zero;
    zero.readFromFile(dir.file("h.ofr"));
    EXPECT_EQ(zero.duration(), 0);
    EXPECT_EQ(zero.bitRate(), 0);
    EXPECT_THROW(zero.readFromFile(dir.file("missing.ofr")), AnalyserFileError);
}

TEST(TCDAtrack, RecordsOfARealDiscAndBrokenOnes) {
    // Track 2 of a disc: start 29625, length 26415 sectors (6:37 and 5:52.2 as its MSF).
    TCDAtrack cda;
    ASSERT_TRUE(cda.readFromFile(testdata("cda/Track02.cda")));
    EXPECT_EQ(cda.track, 2);
    EXPECT_EQ(cda.start, 29625u);
    EXPECT_EQ(cda.length, 26415u);
    // At 75 sectors per second, 26415 / 75 = 352.2 s.
    EXPECT_DOUBLE_EQ(cda.duration(), 26415.0 / 75);
    // Equals start / 75: 29625 / 75 = 395.0.
    EXPECT_DOUBLE_EQ(cda.position, 395.0);
    for (int track = 1; track <= 3; ++track) {
        TCDAtrack t;
        EXPECT_TRUE(t.readFromFile(testdata("cda/Track0" + std::to_string(track) + ".cda")));
        EXPECT_EQ(t.track, track);
    }

    TempDir dir;
    auto good = test::readFile(testdata("cda/Track02.cda"));
    // Three damaged copies of a real record: cut to 40 bytes, first magic byte changed, and the
    // form type at byte 8 overwritten with "WAVEfmt ".
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> broken{
        {"short", {good.begin(), good.begin() + 40}},
        {"not_riff",
         [&] {
             auto b = good;
             b[0] = 'X';
             return b;
         }()},
        {"not_cdda",
         [&] {
             auto b = good;
             std::memcpy(b.data() + 8, "WAVEfmt ", 8);
             return b;
         }()},
    };
    for (const auto& [name, bytes] : broken) {
        SCOPED_TRACE(name);
        test::writeFile(dir.file(name + ".cda"), bytes);
        TCDAtrack t;
        EXPECT_FALSE(t.readFromFile(dir.file(name + ".cda")));
        EXPECT_EQ(t.duration(), 0);
        // A failed read leaves duration and track at 0.
        EXPECT_EQ(t.track, 0);
    }
    // Unlike the other analysers here, a missing file returns false instead of throwing.
    EXPECT_FALSE(cda.readFromFile(dir.file("missing.cda")));
}

}  // namespace
}  // namespace sonomorph
