/*
 * Checks TTwinVQ's header reading against a shared sample file and against files built in memory,
 * written to a temporary directory and read back with readFromFile. be32, chunk and vqfFile
 * assemble the synthetic bytes: a "TWIN" header whose size field covers a COMM chunk and any text
 * chunks, followed by "DATA" and filler audio. The tests then check the parsed fields and
 * duration().
 */
#include "formats/vqf/vqf_info.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testsupport.h"

namespace sonomorph {
namespace {

TEST(TwinVQ, SharedSampleAsGetid3StatesIt) {
    TTwinVQ vqf;
    ASSERT_TRUE(vqf.readFromFile(test::testdata("vqf/vqfsample.vqf")));
    EXPECT_TRUE(vqf.valid);
    EXPECT_EQ(vqf.channels, 2);
    EXPECT_EQ(vqf.sampleRate, 22050);
    EXPECT_EQ(vqf.bitRate, 48);
    EXPECT_NEAR(vqf.duration(), 178.553, 0.01);
    EXPECT_EQ(vqf.title, "kukin215");
    EXPECT_EQ(vqf.author, "Jury Kukin");
    EXPECT_EQ(vqf.copyright, "DAK, 1998");
    EXPECT_EQ(vqf.comment, "");
    EXPECT_EQ(vqf.audioOffset, 111);
    EXPECT_EQ(vqf.album, "");
}

// Big-endian order, most significant byte first: 0x0000012C gives the bytes 00 00 01 2C.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
// A four-byte id, then the body length as big-endian, then the body; nothing pads an odd-length
// body.
std::string chunk(const std::string& id, const std::string& body) {
    return id + be32(static_cast<uint32_t>(body.size())) + body;
}

// A header as the format lays it out: "TWIN", version, header size, "COMM" with mode,
// bitrate and rate code, then text chunks and the audio.
std::string vqfFile(uint32_t mode, uint32_t kbps, uint32_t rateCode, const std::string& texts,
                    size_t audioBytes) {
    // The COMM body is four words, 16 bytes in all: mode, bit rate, rate code and a zero.
    std::string comm = chunk("COMM", be32(mode) + be32(kbps) + be32(rateCode) + be32(0));
    std::string inner = comm + texts;
    // The size written after the twelve magic and version characters counts the COMM chunk and the
    // text chunks, which is what places the audio after them.
    std::string out = "TWIN97012000" + be32(static_cast<uint32_t>(inner.size())) + inner;
    // The 0x55 filler only supplies the length that duration() works from.
    return out + "DATA" + std::string(audioBytes, '\x55');
}

TEST(TwinVQ, LongTextChunksAreCutAndTheNextStillFound) {
    test::TempDir dir;
    // 300 bytes, longer than the 250 the title is cut to below.
    const std::string longName(300, 'n');
    const std::string texts = chunk("NAME", longName) + chunk("ALBM", "  Album \n") +
                              chunk("AUTH", "Bj\xf6rk") + chunk("FILE", "orig.wav");
    // 125 * 20 * 3 = 7500 bytes; 20 kbit/s is 2500 bytes a second, so 3 s. Mode 0 and rate code 11
    // are checked below as one channel at 11025 Hz.
    test::writeFile(dir.file("a.vqf"), vqfFile(0, 20, 11, texts, 125 * 20 * 3));
    TTwinVQ vqf;
    ASSERT_TRUE(vqf.readFromFile(dir.file("a.vqf")));
    EXPECT_EQ(vqf.title, std::string(250, 'n'));
    // The leading and trailing spaces and the newline are stripped.
    EXPECT_EQ(vqf.album, "Album");
    EXPECT_EQ(vqf.author, "Björk");  // Latin-1 taken as such
    EXPECT_EQ(vqf.originalFile, "orig.wav");
    EXPECT_EQ(vqf.channels, 1);
    EXPECT_EQ(vqf.sampleRate, 11025);
    // The audio and the bytes around it: 3 s at 20 kbit/s, give or take the 4 bytes of
    // the "DATA" id the length formula counts.
    EXPECT_NEAR(vqf.duration(), 3.0, 0.01);
}

TEST(TwinVQ, RateCodesAndChannelModes) {
    struct Case {
        uint32_t mode, code;
        int channels, rate;
    };
    // Mode 1 gives two channels, mode 0 one and mode 5 none; rate codes 22 and 44 give 22050 and
    // 44100 Hz, while 8, 16 and 32 give the code times 1000.
    const Case cases[] = {{1, 22, 2, 22050},
                          {1, 44, 2, 44100},
                          {0, 8, 1, 8000},
                          {0, 16, 1, 16000},
                          {5, 32, 0, 32000}};
    test::TempDir dir;
    for (const auto& c : cases) {
        test::writeFile(dir.file("r.vqf"), vqfFile(c.mode, 32, c.code, "", 1000));
        TTwinVQ vqf;
        ASSERT_TRUE(vqf.readFromFile(dir.file("r.vqf")));
        EXPECT_EQ(vqf.channels, c.channels) << c.mode;
        EXPECT_EQ(vqf.sampleRate, c.rate) << c.code;
    }
}

TEST(TwinVQ, OtherAndBrokenFilesAreNotValid) {
    test::TempDir dir;
    // other.vqf begins with a RIFF id, short.vqf stops inside the magic and version, and
    // missing.vqf is never written; each must return false and leave fileSize at 0.
    test::writeFile(dir.file("other.vqf"), std::string("RIFF") + std::string(60, '\0'));
    test::writeFile(dir.file("short.vqf"), std::string("TWIN9701"));
    // Chunk sizes that point far past the end, and ids of control bytes, end the walk.
    test::writeFile(dir.file("huge.vqf"), vqfFile(1, 48, 22, "NAME" + be32(0xFFFFFFF0) + "x", 10));
    // A four-byte chunk id made of control bytes stands where the text chunks would be.
    test::writeFile(dir.file("ctrl.vqf"),
                    vqfFile(1, 48, 22, std::string("\x01\x02\x03\x04", 4), 10));
    for (const char* name : {"other.vqf", "short.vqf", "missing.vqf"}) {
        TTwinVQ vqf;
        EXPECT_FALSE(vqf.readFromFile(dir.file(name))) << name;
        EXPECT_EQ(vqf.fileSize, 0) << name;
    }
    for (const char* name : {"huge.vqf", "ctrl.vqf"}) {
        TTwinVQ vqf;
        // The header and COMM chunk are whole in both, so readFromFile still returns true and
        // author stays empty.
        EXPECT_TRUE(vqf.readFromFile(dir.file(name))) << name;
        EXPECT_EQ(vqf.author, "") << name;
    }
}

}  // namespace
}  // namespace sonomorph
