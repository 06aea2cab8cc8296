/*
 * Tests the MPEG audio analyser TMPEGaudio, which reads a file and reports where the audio starts
 * and ends, the first frame's header fields, any Xing or VBRI header, and the duration, bit rate,
 * sample rate and channels derived from them. Some cases use files encoded by the lame command and
 * check them against ffprobe. Others use synthetic files built from repeated four-byte headers
 * padded with zeros, and some use shared test media whose facts other projects state. Every test
 * builds a fresh TMPEGaudio, calls readFromFile once, and then only reads fields and accessors.
 */
#include "formats/mp3/mp3_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/tag_media.h"

namespace sonomorph {
namespace {

using test::TempDir;

// `count` frames of `length` bytes, each a copy of the header followed by zeros.
std::string frames(const std::string& header, size_t length, size_t count) {
    // The header bytes are copied first and resize pads the copy with zeros up to the frame
    // length. A header longer than `length` would be cut short.
    std::string frame = header;
    frame.resize(length, '\0');
    std::string out;
    for (size_t i = 0; i < count; ++i) out += frame;
    return out;
}

// An ID3v2.3 tag of exactly `size` bytes holding only padding.
std::string emptyID3v2(size_t size) {
    // `size` must be at least 10, the length of the tag header. The remaining bytes are the body,
    // and their count is what the size field records.
    const size_t body = size - 10;
    // This is the "ID3" marker, version 3, revision 0 and no flags. The explicit length of 6 is
    // needed so the embedded zero bytes are kept.
    std::string tag = std::string("ID3\3\0\0", 6);
    // Writes the body size as four 7-bit bytes with the top bit clear, high part first. For
    // emptyID3v2(4096), the body of 4086 becomes 0x00 0x00 0x1F 0x76, because 31 * 128 + 118 =
    // 4086.
    for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((body >> shift) & 0x7F);
    return tag + std::string(body, '\0');
}

const std::string kMpeg1L3At128k44k("\xFF\xFB\x90\x00", 4);  // 417 bytes, stereo
const std::string kMpeg1L3At128k44kMono("\xFF\xFB\x90\xC0", 4);

// Files made by lame: what we read must agree with ffprobe.
struct LameCase {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> mode;
    // Expected frame.versionID. The cases use 3 for MPEG-1, 2 for MPEG-2 and 0 for MPEG-2.5.
    uint8_t versionId;
    int32_t nominalKbps;  // 0 for VBR
};

class MPEGaudioLame : public testing::TestWithParam<LameCase> {};

TEST_P(MPEGaudioLame, AgreesWithFfprobe) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = test::makeMp3(dir, "a.mp3", c.rate, c.channels, c.mode, 1.5);

    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.readFromFile(path));
    EXPECT_EQ(mpeg.fileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_TRUE(mpeg.frame.found);
    // Layer III frames give layerID 1. The shared cases below expect 2 for a Layer II file.
    EXPECT_EQ(mpeg.frame.layerID, 1);
    EXPECT_EQ(mpeg.frame.versionID, c.versionId);
    const test::Probe probe = test::ffprobe(path);
    EXPECT_EQ(mpeg.sampleRate(), c.rate);
    EXPECT_EQ(mpeg.sampleRate(), probe.sampleRate);
    EXPECT_EQ(mpeg.channels(), c.channels);
    EXPECT_EQ(mpeg.channels(), probe.channels);
    // The lame output read here has no tags, so the audio spans the whole file.
    EXPECT_EQ(mpeg.audioStart, 0);
    EXPECT_EQ(mpeg.audioEnd, mpeg.fileSize);

    // The allowed gap is one frame's length. For example, 1152 samples at 32000 Hz is 36 ms, and
    // 576 samples at 8000 Hz is 72 ms.
    const double frameSeconds = (c.versionId == 3 ? 1152.0 : 576.0) / c.rate;
    EXPECT_NEAR(mpeg.duration(), probe.duration, frameSeconds + 1e-6);

    const bool vbr = c.nominalKbps == 0;
    EXPECT_EQ(mpeg.vbr.found, vbr);
    if (vbr) {
        EXPECT_EQ(mpeg.vbr.id, "Xing");
        EXPECT_NEAR(mpeg.bitRate(), probe.bitRate / 1000, 1.0);
    } else {
        EXPECT_EQ(mpeg.bitRate(), c.nominalKbps);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Generated, MPEGaudioLame,
    testing::Values(LameCase{"Mpeg1StereoCbr128", 44100, 2, {"-b", "128"}, 3, 128},
                    LameCase{"Mpeg1MonoCbr64", 48000, 1, {"-b", "64"}, 3, 64},
                    LameCase{"Mpeg1StereoVbr", 32000, 2, {"-V", "2"}, 3, 0},
                    LameCase{"Mpeg2MonoCbr32", 22050, 1, {"-b", "32"}, 2, 32},
                    LameCase{"Mpeg2StereoVbr", 24000, 2, {"-V", "4"}, 2, 0},
                    LameCase{"Mpeg2MonoVbr", 16000, 1, {"-V", "6"}, 2, 0},
                    LameCase{"Mpeg25MonoCbr16", 11025, 1, {"-b", "16"}, 0, 16},
                    LameCase{
                        "Mpeg25StereoCbr24", 12000, 2, {"-b", "24", "--resample", "12"}, 0, 24},
                    LameCase{"Mpeg25StereoVbr", 8000, 2, {"-V", "6"}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MPEGaudio, TagsAtBothEndsDoNotCountAsAudio) {
    TempDir dir;
    const std::string path = test::makeMp3(dir, "a.mp3", 44100, 2, {"-b", "128"}, 1.0);
    TMPEGaudio plain;
    ASSERT_TRUE(plain.readFromFile(path));
    // The untagged bytes are kept so the audio span can be compared once the tags are wrapped
    // around it.
    const auto audio = test::readFile(path);

    // A padded ID3v2.3 tag in front (mutagen), ID3v1 with a Lyrics3 block behind.
    test::python(R"(
import sys
from mutagen.id3 import ID3, TIT2
t = ID3(); t.add(TIT2(encoding=3, text=["In front"]))
t.save(sys.argv[1], v1=0, v2_version=3, padding=lambda info: 3000)
)",
                 {path});
    // This is a Lyrics3 v2 block. It has one IND field, which is "IND" plus a 5-digit length
    // "00002" plus "10", and a 6-digit total of 21: 11 bytes of "LYRICSBEGIN" and 10 bytes of
    // field. The "LYRICS200" trailer is followed by a 128-byte ID3v1 tag.
    std::string tail = "LYRICSBEGININD0000210000021LYRICS200";
    tail += "TAG" + std::string(125, '\0');
    {
        auto bytes = test::readFile(path);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        test::writeFile(path, bytes);
    }

    TMPEGaudio tagged;
    ASSERT_TRUE(tagged.readFromFile(path));
    EXPECT_TRUE(tagged.id3v2.exists);
    EXPECT_EQ(tagged.id3v2.title, "In front");
    EXPECT_TRUE(tagged.id3v1.exists);
    EXPECT_TRUE(tagged.id3v1.hasLyrics3);
    // Audio begins right after the padded ID3v2 tag. Its span equals the untagged file's length,
    // so neither the tags nor the Lyrics3 block is counted.
    EXPECT_EQ(tagged.audioStart, tagged.id3v2.size);
    EXPECT_EQ(tagged.audioEnd - tagged.audioStart, static_cast<int64_t>(audio.size()));
    EXPECT_DOUBLE_EQ(tagged.duration(), plain.duration());
    EXPECT_EQ(tagged.bitRate(), plain.bitRate());
}

TEST(MPEGaudio, ConstantBitrateDurationCountsOnlyTheAudioBytes) {
    TempDir dir;
    // 1,000,000 bytes of 128 kbit/s frames between a 4096-byte ID3v2 tag and an ID3v1 tag.
    std::string audio = frames(kMpeg1L3At128k44k, 417, 2400);
    // The 2400 frames total 1,000,800 bytes, so trimming to 1,000,000 cuts the last frame short.
    // The duration must come from the byte count, not from whole frames.
    audio.resize(1000000);
    test::writeFile(dir.file("a.mp3"), emptyID3v2(4096) + audio + "TAG" + std::string(125, ' '));

    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.readFromFile(dir.file("a.mp3")));
    EXPECT_EQ(mpeg.audioStart, 4096);
    EXPECT_EQ(mpeg.audioEnd, 4096 + 1000000);
    // With no VBR header, duration is 1,000,000 bytes * 8 / 128,000 bit/s = 62.5 s.
    EXPECT_DOUBLE_EQ(mpeg.duration(), 62.5);
    EXPECT_EQ(mpeg.bitRate(), 128);
    EXPECT_FALSE(mpeg.vbr.found);
    // The padding bit of this header is clear, so no extra byte is added to the frame.
    EXPECT_EQ(mpeg.frame.size, 417);
}

// A VBR header in the first frame: where it sits depends on version and channel mode.
struct VBRCase {
    const char* name;
    std::string header;
    size_t frameLength;
    size_t offset;
    std::string id;
    // This field is written only for "Xing". Bit 0 of the flags places the frame count and bit 1
    // the byte count; other bits are written but no field follows for them here.
    uint32_t flags;  // Xing only
    uint32_t frames;
    uint32_t bytes;
    // When this is 0, the expected duration comes from the file's byte count at the header's bit
    // rate instead.
    double duration;  // 0: the constant-bitrate rule applies
    int32_t kbps;
};

class MPEGaudioVBR : public testing::TestWithParam<VBRCase> {};

// Writes `v` big-endian over four existing bytes, so `at + 3` must lie inside `s`. For example,
// 417960 becomes 00 06 60 A8.
void putBe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

TEST_P(MPEGaudioVBR, ReadsTheHeaderAtItsPlace) {
    const auto& c = GetParam();
    TempDir dir;
    std::string first = frames(c.header, c.frameLength, 1);
    // The four-byte tag overwrites zeros at the offset under test. The offset is measured from the
    // start of the frame, header included.
    first.replace(c.offset, 4, c.id);
    // In a Xing header the flags follow the tag, and each count is present only if its flag bit is
    // set. A frame count therefore shifts the byte count 4 bytes later. VBRI instead has its byte
    // count at +10 and its frame count at +14.
    if (c.id == "Xing") {
        putBe32(first, c.offset + 4, c.flags);
        size_t at = c.offset + 8;
        if (c.flags & 1) {
            putBe32(first, at, c.frames);
            at += 4;
        }
        if (c.flags & 2) putBe32(first, at, c.bytes);
    } else {
        putBe32(first, c.offset + 10, c.bytes);
        putBe32(first, c.offset + 14, c.frames);
    }
    // Twenty more identical frames give the first frame a successor, and give the fallback 21
    // frames in all.
    const std::string rest = frames(c.header, c.frameLength, 20);
    test::writeFile(dir.file("a.mp3"), first + rest);

    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.readFromFile(dir.file("a.mp3")));
    ASSERT_TRUE(mpeg.frame.found);
    EXPECT_TRUE(mpeg.vbr.found);
    EXPECT_EQ(mpeg.vbr.id, c.id);
    if (c.duration > 0) {
        EXPECT_NEAR(mpeg.duration(), c.duration, 1e-9);
    } else {
        // The fallback uses all 21 frames at the header's rate. For 417-byte frames at 128 kbit/s:
        // 21 * 417 * 8 / 128,000 = 0.5473125 s.
        EXPECT_NEAR(mpeg.duration(), 21.0 * c.frameLength * 8 / (c.kbps * 1000.0), 1e-9);
    }
    EXPECT_EQ(mpeg.bitRate(), c.kbps);
}

// The stated counts make the average 128 kbit/s. For example, 417,960 bytes * 8 over 1000 * 1152 /
// 44100 s is exactly 128,000 bit/s. Cases whose Xing header lacks a usable frame count expect the
// constant-bitrate rule.
INSTANTIATE_TEST_SUITE_P(
    Synthetic, MPEGaudioVBR,
    testing::Values(
        // 1000 frames of 1152 samples at 44.1 kHz; 417.96 bytes a frame is 128 kbit/s.
        VBRCase{"XingMpeg1Stereo", kMpeg1L3At128k44k, 417, 36, "Xing", 15, 1000, 417960,
                1000 * 1152 / 44100.0, 128},
        VBRCase{"XingMpeg1Mono", kMpeg1L3At128k44kMono, 417, 21, "Xing", 3, 1000, 417960,
                1000 * 1152 / 44100.0, 128},
        // MPEG-2 Layer III 128 kbit/s at 22.05 kHz: 417 bytes, 576 samples a frame.
        VBRCase{"XingMpeg2Stereo", std::string("\xFF\xF3\xC0\x00", 4), 417, 21, "Xing", 3, 500,
                208980, 500 * 576 / 22050.0, 128},
        VBRCase{"XingMpeg2Mono", std::string("\xFF\xF3\xC0\xC0", 4), 417, 13, "Xing", 3, 500,
                208980, 500 * 576 / 22050.0, 128},
        // Without its frame count a Xing header cannot give a length.
        VBRCase{"XingWithoutFrameCount", kMpeg1L3At128k44k, 417, 36, "Xing", 2, 0, 417960, 0, 128},
        VBRCase{"XingWithFrameCountZero", kMpeg1L3At128k44k, 417, 36, "Xing", 3, 0, 417960, 0, 128},
        // VBRI always follows 32 bytes after the header, whatever the channel mode.
        VBRCase{"VbriStereo", kMpeg1L3At128k44k, 417, 36, "VBRI", 0, 2000, 835920,
                2000 * 1152 / 44100.0, 128},
        VBRCase{"VbriMono", kMpeg1L3At128k44kMono, 417, 36, "VBRI", 0, 2000, 835920,
                2000 * 1152 / 44100.0, 128}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the first frame is found, after junk that may itself look like a header.
struct SearchCase {
    const char* name;
    std::string junk;
};

class MPEGaudioSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(MPEGaudioSearch, FindsTheFirstFrameWithASuccessor) {
    const auto& c = GetParam();
    TempDir dir;
    // The junk sits between a 1000-byte tag and five real frames, so the expected first frame is
    // at 1000 plus the junk length.
    test::writeFile(dir.file("a.mp3"),
                    emptyID3v2(1000) + c.junk + frames(kMpeg1L3At128k44k, 417, 5));
    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.readFromFile(dir.file("a.mp3")));
    ASSERT_TRUE(mpeg.frame.found);
    EXPECT_EQ(mpeg.frame.position, static_cast<int64_t>(1000 + c.junk.size()));
    EXPECT_EQ(mpeg.sampleRate(), 44100);
}

std::string fakeHeaderJunk() {
    // A valid header whose successor, 417 bytes on, is not one.
    std::string junk = kMpeg1L3At128k44k + std::string(600, '\x11');
    return junk;
}

// The fill bytes 0x22 and 0x33 are never 0xFF, so none of them can begin a frame sync. Only the
// amount of junk varies.
INSTANTIATE_TEST_SUITE_P(
    Junk, MPEGaudioSearch,
    testing::Values(SearchCase{"None", ""}, SearchCase{"LoneHeader", fakeHeaderJunk()},
                    SearchCase{"BeyondTheFirstBlock", std::string(5000, '\x22')},
                    SearchCase{"HeaderAcrossABlockEdge", std::string(65534, '\x22')},
                    SearchCase{"Long", std::string(300000, '\x33')}),
    [](const auto& info) { return std::string(info.param.name); });

// Headers that pass or fail the frame test, in runs of frames of their length.
struct LayoutCase {
    const char* name;
    std::string header;
    // Rejected headers are repeated in 400-byte frames, so the rejection cannot be blamed on the
    // spacing.
    size_t length;  // 0: must not be accepted
    int32_t rate;
    int32_t kbps;
};

class MPEGaudioLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(MPEGaudioLayout, AcceptsOnlyRealFrames) {
    const auto& c = GetParam();
    TempDir dir;
    test::writeFile(dir.file("a.mp3"), frames(c.header, c.length ? c.length : 400, 10));
    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.readFromFile(dir.file("a.mp3")));
    EXPECT_EQ(mpeg.frame.found, c.length != 0);
    if (c.length == 0) {
        // When no frame is accepted, the reader reports a file size of 0, as if nothing were read.
        EXPECT_EQ(mpeg.fileSize, 0);
        EXPECT_EQ(mpeg.duration(), 0.0);
        return;
    }
    EXPECT_EQ(mpeg.frame.size, c.length);
    EXPECT_EQ(mpeg.sampleRate(), c.rate);
    EXPECT_EQ(mpeg.bitRate(), c.kbps);
    // For example, Mpeg1LayerI44k gives 10 * 32 * 8 / 32,000 = 0.08 s.
    EXPECT_NEAR(mpeg.duration(), 10.0 * c.length * 8 / (c.kbps * 1000), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MPEGaudioLayout,
    testing::Values(
        // Layer I counts 4-byte slots: 12 * 32000 / 44100 = 8 slots.
        LayoutCase{"Mpeg1LayerI44k", std::string("\xFF\xFF\x10\x00", 4), 32, 44100, 32},
        LayoutCase{"Mpeg1LayerI44kPadded", std::string("\xFF\xFF\x12\x00", 4), 36, 44100, 32},
        LayoutCase{"Mpeg2LayerI", std::string("\xFF\xF7\x10\x00", 4), 68, 22050, 32},
        LayoutCase{"Mpeg1LayerII", std::string("\xFF\xFD\xA4\x00", 4), 576, 48000, 192},
        LayoutCase{"Mpeg25LayerIII", std::string("\xFF\xE3\x18\x00", 4), 72, 8000, 8},
        LayoutCase{"FreeFormat", std::string("\xFF\xFB\x00\x00", 4), 0, 0, 0},
        LayoutCase{"BadBitrateIndex", std::string("\xFF\xFB\xF0\x00", 4), 0, 0, 0},
        LayoutCase{"ReservedRate", std::string("\xFF\xFB\x9C\x00", 4), 0, 0, 0},
        LayoutCase{"ReservedVersion", std::string("\xFF\xEB\x90\x00", 4), 0, 0, 0},
        LayoutCase{"ReservedLayer", std::string("\xFF\xF9\x90\x00", 4), 0, 0, 0},
        LayoutCase{"ReservedEmphasis", std::string("\xFF\xFB\x90\x02", 4), 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MPEGaudio, FilesWithoutFramesAreNotValid) {
    TempDir dir;
    // A single frame has no successor to confirm it, so it counts as no audio, just like an empty
    // file or text.
    test::writeFile(dir.file("one.mp3"), frames(kMpeg1L3At128k44k, 417, 1));
    test::writeFile(dir.file("empty.mp3"), std::string());
    test::writeFile(dir.file("text.mp3"), std::string(20000, 'x'));
    for (const char* name : {"one.mp3", "empty.mp3", "text.mp3"}) {
        TMPEGaudio mpeg;
        EXPECT_TRUE(mpeg.readFromFile(dir.file(name))) << name;
        EXPECT_EQ(mpeg.fileSize, 0) << name;
        EXPECT_FALSE(mpeg.frame.found) << name;
        EXPECT_EQ(mpeg.duration(), 0.0) << name;
        EXPECT_EQ(mpeg.bitRate(), 0) << name;
    }
    TMPEGaudio missing;
    // Only a file that cannot be opened makes readFromFile return false. Files it can read but
    // finds no frames in still return true.
    EXPECT_FALSE(missing.readFromFile(dir.file("missing.mp3")));
    EXPECT_EQ(missing.fileSize, 0);
}

// Facts the files' own projects state about them. Durations are checked against
// ffprobe, which counts whole frames as this analysis does; some projects state a
// length without the encoder delay and padding of the LAME header instead.
struct SharedCase {
    const char* file;
    int32_t rate;       // 0: not stated
    int32_t channels;   // 0: not stated
    int32_t kbps;       // -1: not stated
    double seconds;     // stated from the VBR header; -1: compare with ffprobe; -2: neither
    const char* vbrId;  // nullptr: no VBR header
    uint8_t version;
    uint8_t layer;
};

class MPEGaudioShared : public testing::TestWithParam<SharedCase> {};

TEST_P(MPEGaudioShared, AgreesWithTheStatedFacts) {
    const auto& c = GetParam();
    const std::string path = test::testdata(c.file);
    TMPEGaudio mpeg;
    ASSERT_TRUE(mpeg.readFromFile(path));
    ASSERT_TRUE(mpeg.frame.found);
    if (c.rate) {
        EXPECT_EQ(mpeg.sampleRate(), c.rate);
    }
    if (c.channels) {
        EXPECT_EQ(mpeg.channels(), c.channels);
    }
    EXPECT_EQ(mpeg.frame.versionID, c.version);
    EXPECT_EQ(mpeg.frame.layerID, c.layer);
    if (c.kbps >= 0) {
        EXPECT_EQ(mpeg.bitRate(), c.kbps);
    }
    // The tolerance is one frame. An MPEG-1 frame holds 1152 samples; the other versions hold 576.
    const double frame = (mpeg.frame.versionID == 3 ? 1152.0 : 576.0) / mpeg.sampleRate();
    if (c.seconds >= 0) {
        EXPECT_NEAR(mpeg.duration(), c.seconds, 1e-3);
    } else if (c.seconds == -1) {
        EXPECT_NEAR(mpeg.duration(), test::ffprobe(path).duration, frame + 1e-6);
    }
    EXPECT_EQ(mpeg.vbr.found, c.vbrId != nullptr);
    if (c.vbrId) {
        EXPECT_EQ(mpeg.vbr.id, c.vbrId);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Testdata, MPEGaudioShared,
    testing::Values(SharedCase{"mp3/no-tags-mp1l2.mp3", 44100, 0, 192, -1, nullptr, 3, 2},
                    SharedCase{"mp3/no-tags-mp2l3-vbr.mp3", 0, 2, -1, -1, "Xing", 2, 1},
                    SharedCase{"mp3/no-tags-vbri-mono.mp3", 0, 1, -1, -1, "VBRI", 3, 1},
                    SharedCase{"mp3/silence-44-s-mpeg2.mp3", 0, 0, 18, -1, "Xing", 2, 1},
                    SharedCase{"mp3/vbri.mp3", 0, 0, 233, 222.19755, "VBRI", 3, 1},
                    SharedCase{"mp3/lame_vbr.mp3", 44100, 1, 70, 1887.164, "Xing", 3, 1},
                    SharedCase{"mp3/invalid-frames1.mp3", 0, 0, 160, -1, nullptr, 3, 1},
                    SharedCase{"mp3/invalid-frames2.mp3", 0, 0, 192, -1, nullptr, 3, 1},
                    SharedCase{"mp3/invalid-frames3.mp3", 0, 0, 320, -1, nullptr, 3, 1},
                    SharedCase{"mp3/duplicate_id3v2.mp3", 44100, 0, -1, -1, nullptr, 3, 1},
                    SharedCase{"mp3/full.mp3", 44100, 1, 80, -1, nullptr, 3, 1},
                    SharedCase{"mp3/full_test.mp3", 48000, 2, -1, 1.464, "Xing", 3, 1},
                    SharedCase{"mp3/lame.mp3", 0, 0, -1, -1, "Xing", 3, 1},
                    // A truncated file with an empty frame count: only the bitrate is stated.
                    SharedCase{"mp3/bad-xing.mp3", 0, 0, 48, -2, "Xing", 3, 1},
                    SharedCase{"mp3/lame397v9short.mp3", 24000, 0, -1, -1, "Xing", 2, 1}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores. "mp3/no-tags-mp1l2.mp3"
        // becomes "mp3_no_tags_mp1l2_mp3".
        std::string name = info.param.file;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(MPEGaudio, RejectsFilesThatAreNotMpegAudio) {
    for (const char* file : {"mp3/emptyfile.mp3", "mp3/too-short.mp3"}) {
        TMPEGaudio mpeg;
        // The return value is ignored here; only the zero file size marks the rejection.
        mpeg.readFromFile(test::testdata(file));
        EXPECT_EQ(mpeg.fileSize, 0) << file;
    }
}

// Every file in these folders is read, including formats other than MPEG audio. Each read must
// still return true and give a finite, non-negative duration and bit rate.
TEST(MPEGaudio, EveryTestFileIsReadWithoutHarm) {
    // Broken and odd files among them: reading must end cleanly with sane numbers.
    for (const char* folder : {"mp3", "id3", "apev2", "mp2", "aac", "flac"}) {
        for (const auto& entry : std::filesystem::directory_iterator(test::testdata(folder))) {
            SCOPED_TRACE(entry.path().string());
            TMPEGaudio mpeg;
            const bool ok = mpeg.readFromFile(entry.path().string());
            EXPECT_TRUE(ok);
            EXPECT_GE(mpeg.duration(), 0.0);
            EXPECT_TRUE(std::isfinite(mpeg.duration()));
            EXPECT_GE(mpeg.bitRate(), 0);
            EXPECT_LE(mpeg.audioStart, mpeg.fileSize);
        }
    }
}

}  // namespace
}  // namespace sonomorph
