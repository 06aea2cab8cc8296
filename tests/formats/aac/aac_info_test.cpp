/*
 * Checks how the AAC reader parses ADTS and ADIF headers, using streams built here bit by bit,
 * then an ffmpeg-encoded file that mutagen has wrapped in ID3v2 and APE tags, then inputs it must
 * refuse. BitWriter packs fields most significant bit first. adtsFrame uses it to lay out one
 * 7-byte frame header and pads the frame to its stated length, so a test stream is just frames
 * joined end to end.
 */
#include "formats/aac/aac_info.h"

#include <gtest/gtest.h>

#include <string>

#include "support/mp4media.h"

namespace sonomorph {
namespace {

using namespace test;

// Bit fields, most significant first.
class BitWriter {
  public:
    // Walks the value's low `count` bits from the highest down, adding a zero byte whenever the
    // bit count reaches a byte boundary and setting bit 7 - bits_ % 8 of the last byte. For
    // example, put(5, 3) on an empty writer gives the single byte 0xA0.
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bits_ % 8 == 0) bytes_.push_back('\0');
            if ((value >> i) & 1)
                bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bits_ % 8)));
            ++bits_;
        }
    }
    std::string bytes() const { return bytes_; }

  private:
    std::string bytes_;
    // Total bits written so far. The last byte may be partly filled, and its unwritten low bits
    // stay zero.
    int bits_ = 0;
};

// An ADTS frame header (7 bytes) followed by filler up to `length` bytes.
std::string adtsFrame(int length, bool vbr, int rateIndex = 4, int channels = 2,
                      bool mpeg2 = false) {
    BitWriter w;
    w.put(0xFFF, 12);
    w.put(mpeg2 ? 1 : 0, 1);
    w.put(0, 2);
    w.put(1, 1);  // no CRC
    w.put(1, 2);  // LC
    w.put(static_cast<uint32_t>(rateIndex), 4);
    w.put(0, 1);
    w.put(static_cast<uint32_t>(channels), 3);
    w.put(0, 4);
    // The 13-bit frame length counts the 7 header bytes, which is why the filler below is length -
    // 7 bytes.
    w.put(static_cast<uint32_t>(length), 13);
    // All ones in this 11-bit field is what the tests use for variable bit rate. Constant-rate
    // frames carry another value.
    w.put(vbr ? 0x7FF : 0x100, 11);
    w.put(0, 2);
    return w.bytes() + std::string(static_cast<size_t>(length) - 7, '\x55');
}

TEST(AACfile, ConstantBitRateIsMeasuredFromTheFirstFrame) {
    TempDir dir;
    // 400 bytes per 1024 samples at 44100 Hz: 137812.5 bit/s, rounded to even.
    const std::string frames =
        adtsFrame(400, false) + adtsFrame(200, false) + adtsFrame(900, false);
    writeFile(dir.file("cbr.aac"), frames);
    TAACfile aac;
    ASSERT_TRUE(aac.readFromFile(dir.file("cbr.aac")));
    EXPECT_EQ(aac.bitRate, 137812);
    EXPECT_FALSE(aac.vbr);
    // Duration is the total stream size in bits over the bit rate: 400 + 200 + 900 = 1500 bytes.
    EXPECT_DOUBLE_EQ(aac.duration(), 1500.0 * 8 / 137812);
    EXPECT_EQ(aac.versionName() + " " + aac.profileName(), "MPEG-4 AAC LC");
}

TEST(AACfile, VariableBitRateAveragesTheFrames) {
    TempDir dir;
    writeFile(dir.file("vbr.aac"),
              adtsFrame(400, true, 3, 1, true) + adtsFrame(200, true, 3, 1, true));
    TAACfile aac;
    ASSERT_TRUE(aac.readFromFile(dir.file("vbr.aac")));
    EXPECT_TRUE(aac.vbr);
    // Two frames of 600 bytes in all at 48000 Hz: 48000 * 4800 / 2048 = 112500 bit/s, the average
    // over both frames rather than the first frame alone.
    EXPECT_EQ(aac.bitRate, 48000 * 600 * 8 / (2 * 1024));
    EXPECT_EQ(aac.channels, 1);
    EXPECT_EQ(aac.sampleRate, 48000);
    EXPECT_EQ(aac.versionName(), "MPEG-2");
}

TEST(AACfile, ReadsAdifHeaders) {
    TempDir dir;
    BitWriter w;
    // Only the four letters are written, not the string's terminator.
    for (char c : std::string("ADIF")) w.put(static_cast<uint8_t>(c), 8);
    w.put(0, 3);        // no copyright id, original, home
    w.put(1, 1);        // variable bit rate
    w.put(128000, 23);  // bit rate
    w.put(0, 4);        // one program configuration element
    w.put(0, 4);        // element tag
    w.put(1, 2);        // object type LC
    w.put(3, 4);        // 48000 Hz
    w.put(1, 4);        // front elements
    w.put(0, 4);
    w.put(0, 4);
    w.put(1, 2);  // one LFE
    // The 16000 zero bytes after the header make the duration 16000 * 8 / 128000 = 1.0 s, up to
    // the few header bytes.
    writeFile(dir.file("adif.aac"), w.bytes() + std::string(16000, '\0'));
    TAACfile aac;
    ASSERT_TRUE(aac.readFromFile(dir.file("adif.aac")));
    EXPECT_EQ(aac.headerTypeID, TAACfile::kADIF);
    EXPECT_EQ(aac.bitRate, 128000);
    EXPECT_EQ(aac.sampleRate, 48000);
    // One front element plus one LFE element is expected to read as two channels.
    EXPECT_EQ(aac.channels, 2);
    EXPECT_EQ(aac.versionName() + " " + aac.profileName(), "MPEG-4 AAC LC");
    EXPECT_NEAR(aac.duration(), 16000.0 * 8 / 128000, 0.01);
}

TEST(AACfile, FfmpegAdtsWithTagsAroundIt) {
    TempDir dir;
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 44100 * 4);
    const std::string path = ffmpegEncode(dir, wav, "t.aac", {"-c:a", "aac", "-b:a", "128k"});
    // The reader has to find the ADTS frames inside a file that mutagen has wrapped in both an
    // ID3v2 tag and an APE tag.
    mutagenWrite({{path,
                   {{"id3v24", {{"title", "From ID3v2"}, {"artist", "Ä"}}},
                    {"ape", {{"title", "From APE"}, {"track", "4"}}}}}});
    TAACfile aac;
    ASSERT_TRUE(aac.readFromFile(path));
    EXPECT_EQ(aac.headerTypeID, TAACfile::kADTS);
    EXPECT_EQ(aac.profileName(), "AAC LC");
    EXPECT_EQ(aac.channels, 2);
    EXPECT_EQ(aac.sampleRate, 44100);
    EXPECT_GT(aac.id3v2.size, 0);
    EXPECT_TRUE(aac.apeTag.exists);
    // The source is 4 s long. The check allows a second either way.
    EXPECT_NEAR(aac.duration(), 4.0, 1.0);
}

TEST(AACfile, RefusesWhatIsNotAac) {
    TempDir dir;
    // The bad_rate case has a sample-rate index of 13, and short_header stops after 5 of the 7
    // header bytes.
    const std::pair<const char*, std::string> cases[] = {
        {"empty.aac", ""},
        {"text.aac", "This is not audio at all, just text."},
        {"zero_channels.aac", adtsFrame(300, false, 4, 0)},
        {"bad_rate.aac", adtsFrame(300, false, 13, 2)},
        {"short_header.aac", adtsFrame(300, false).substr(0, 5)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeFile(dir.file(name), bytes);
        TAACfile aac;
        EXPECT_FALSE(aac.readFromFile(dir.file(name)));
        // Each refusal also has to leave the valid flag false.
        EXPECT_FALSE(aac.valid);
    }
}

}  // namespace
}  // namespace sonomorph
