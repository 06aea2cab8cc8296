// The last-resort reader over FFmpeg: the PCM layout it delivers (width, float, channel
// order and mask) against ffmpeg's own decode, the tags and attached pictures FFmpeg's
// demuxers find, and what it never opens.
#include "formats/fallback/fallback_reader.h"

#include <gtest/gtest.h>

#include "formats/pictures.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;

// Appends every block until readBlock returns non-zero, giving the reader's whole PCM output for a
// byte-for-byte comparison.
std::vector<uint8_t> readAll(TDecoder& reader) {
    std::vector<uint8_t> pcm;
    const uint8_t* block = nullptr;
    int32_t size = 0;
    while (reader.readBlock(block, size) == 0) pcm.insert(pcm.end(), block, block + size);
    return pcm;
}

// Each test gets its own temporary folder. Inputs are made with the sox and ffmpeg tools through
// run, and the test fails when either tool exits non-zero.
class FallbackReader : public ::testing::Test {
  protected:
    // A tone of `channels` channels as a sox-made WAV of `bits` bits.
    std::string tone(int channels, int bits, const std::string& name) {
        // A 1.2-second sweep plus a steady tone at 48000 Hz. An 8-bit WAV needs the unsigned
        // encoding; every other width is written signed.
        const std::string path = dir_.file(name);
        const auto r = run({"sox",
                            "-R",
                            "-n",
                            "-r",
                            "48000",
                            "-c",
                            std::to_string(channels),
                            "-b",
                            std::to_string(bits),
                            "-e",
                            bits == 8 ? "unsigned-integer" : "signed-integer",
                            path,
                            "synth",
                            "1.2",
                            "sine",
                            "300-900",
                            "sine",
                            "1200",
                            "gain",
                            "-4"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    }
    // The options go between the input and the output name, so ffmpeg applies them to the output.
    std::string encode(const std::string& in, const std::string& name,
                       std::vector<std::string> options) {
        const std::string out = dir_.file(name);
        std::vector<std::string> cmd{"ffmpeg", "-v", "error", "-i", in};
        cmd.insert(cmd.end(), options.begin(), options.end());
        cmd.push_back(out);
        const auto r = run(cmd);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }
    TempDir dir_;
};

// Each decoder's sample format becomes the type the converter takes, bit for bit as
// ffmpeg decodes it, channels in WAVE order with their mask.
TEST_F(FallbackReader, DeliversTheDecodersWidthInWaveOrderAsFfmpegDecodes) {
    // Each row gives the ffmpeg options, then the sample type, width and channel mask the reader
    // must report, and the raw format for the reference decode. The AC-3 and quad rows start from
    // 16-bit WAVs yet expect 32-bit float, so it is the decoder's format that counts.
    const struct {
        std::string name;
        int channels;
        int bits;
        std::vector<std::string> options;
        int32_t sampleType;
        int32_t bitsPerSample;
        std::string ffmpegFormat;
        uint32_t mask;
    } cases[] = {
        {"s16.mka", 2, 16, {"-c:a", "flac"}, kSampleS16, 16, "s16le", 0x3},
        {"s24.mka", 2, 24, {"-c:a", "flac"}, kSampleS24, 24, "s24le", 0x3},
        {"alac.m4b", 2, 16, {"-c:a", "alac"}, kSampleS16, 16, "s16le", 0x3},
        {"u8.w64", 1, 8, {"-c:a", "pcm_u8"}, kSampleU8, 8, "u8", 0x4},
        {"s32.w64", 2, 32, {"-c:a", "pcm_s32le"}, kSampleS32, 32, "s32le", 0x3},
        // 5.1 with side speakers: FL FR FC LFE SL SR.
        {"surround.ac3", 6, 16, {"-c:a", "ac3"}, kSampleFloat, 32, "f32le", 0x60F},
        {"quad.w64",
         4,
         16,
         {"-af", "channelmap=channel_layout=quad", "-c:a", "pcm_f32le"},
         kSampleFloat,
         32,
         "f32le",
         0x33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source =
            encode(tone(c.channels, c.bits, c.name + ".wav"), c.name, c.options);
        TFallbackReader reader(source);
        ASSERT_TRUE(reader.isValid());
        EXPECT_EQ(reader.getChannels(), c.channels);
        EXPECT_EQ(reader.getSampleRate(), 48000);
        EXPECT_EQ(reader.getSampleType(), c.sampleType);
        EXPECT_EQ(reader.getBitsPerSample(), c.bitsPerSample);
        EXPECT_EQ(reader.getChannelMask(), c.mask);
        // The 1.2-second tone is expected to report a duration of 1.
        EXPECT_EQ(reader.getDuration(), 1);
        const auto pcm = readAll(reader);
        const auto decoded = ffmpegDecode(source, c.ffmpegFormat);
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(pcm.size(), decoded.size());
        // Byte equality with ffmpeg's own decode checks sample width, float layout and channel
        // order at once.
        EXPECT_TRUE(pcm == decoded) << "the PCM differs from ffmpeg's decode";
        EXPECT_EQ(reader.getDamage(), "");
        EXPECT_EQ(reader.getProgress(), 100);
        // MP4 counts its samples; FFmpeg knows no count of raw AC-3, Matroska or Wave64.
        if (c.name.ends_with(".m4b")) {
            // Bytes per frame are channels × bytes per sample: 2 × 2 = 4 for 16-bit stereo. The
            // stated count must equal the PCM bytes divided by that.
            const int64_t frameBytes = c.channels * (c.bitsPerSample / 8);
            EXPECT_EQ(reader.getStatedFrames(), static_cast<int64_t>(pcm.size()) / frameBytes);
        }
    }
}

// A one-frame 8x8 PNG is attached to a Matroska file carrying seven tags. The six TagFrame values
// take title, artist, album, the track number before the slash, date and genre. The total after
// the slash becomes TRACKTOTAL, composer lands in fields, and no DURATION field may appear.
TEST_F(FallbackReader, ReadsContainerTagsIntoTheMapAndTheSixValuesAndAttachedPictures) {
    const std::string cover = dir_.file("cover.png");
    ASSERT_EQ(run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v",
                   "1", cover})
                  .exitCode,
              0);
    const std::string source =
        encode(tone(2, 16, "tagged.wav"), "tagged.mka",
               {"-c:a",      "flac",         "-metadata",     "title=Süße Stille",
                "-metadata", "artist=Ärzte", "-metadata",     "album=Live",
                "-metadata", "track=3/12",   "-metadata",     "date=1999",
                "-metadata", "genre=Rock",   "-metadata",     "composer=Someone",
                "-attach",   cover,          "-metadata:s:t", "mimetype=image/png"});
    TFallbackReader reader(source);
    ASSERT_TRUE(reader.isValid());
    TagFrame tags;
    reader.getTags(tags);
    EXPECT_EQ(tags.title, "Süße Stille");
    EXPECT_EQ(tags.artist, "Ärzte");
    EXPECT_EQ(tags.album, "Live");
    EXPECT_EQ(tags.track, "3");
    EXPECT_EQ(tags.year, "1999");
    EXPECT_EQ(tags.genre, "Rock");
    EXPECT_EQ(tags.fields.first("TRACKTOTAL"), "12");
    EXPECT_EQ(tags.fields.first("COMPOSER"), "Someone");
    EXPECT_FALSE(tags.fields.contains("DURATION"));

    TPictureList pictures;
    readPictures(source, pictures);
    // The one attachment must come back with exactly the PNG's bytes and its MIME type.
    ASSERT_EQ(pictures.pictures.size(), 1u);
    const auto png = readFile(cover);
    EXPECT_EQ(pictures.pictures[0].data, std::string(png.begin(), png.end()));
    EXPECT_EQ(pictures.pictures[0].mime, "image/png");
    // Too large for the limit: counted, not kept.
    TPictureList small;
    small.limit = 4;
    readPictures(source, small);
    EXPECT_TRUE(small.pictures.empty());
    EXPECT_EQ(small.skipped, 1u);
}

// Only the vetted demuxers: a playlist or concatenation script naming a file FFmpeg
// could decode opens nothing, whatever the name; neither does a missing file or garbage.
TEST_F(FallbackReader, OpensNoPlaylistScriptImageOrGarbage) {
    const std::string wav = tone(2, 16, "real.wav");
    const std::string png = dir_.file("picture.png");
    ASSERT_EQ(
        run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=s=8x8", "-frames:v", "1", png})
            .exitCode,
        0);
    // Each file names the real WAV in a form some demuxer would follow: ffconcat, HLS, M3U, a
    // file: line under a .mka name, or bytes meant to look like AC-3 sync. Every one must be
    // refused.
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"a.ffconcat", "ffconcat version 1.0\nfile '" + wav + "'\n"},
        {"b.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + wav + "\n#EXT-X-ENDLIST\n"},
        {"c.m3u", "#EXTM3U\n" + wav + "\n"},
        {"d.mka", "file:" + wav + "\n"},
        {"e.ac3", std::string(4096, '\x0b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_.file(c.name), c.text);
        TFallbackReader reader(dir_.file(c.name));
        EXPECT_FALSE(reader.isValid());
        const uint8_t* block = nullptr;
        // Starting at -1 shows that a refused reader's readBlock still writes 0 into size.
        int32_t size = -1;
        EXPECT_NE(reader.readBlock(block, size), 0);
        EXPECT_EQ(size, 0);
    }
    // A picture ffmpeg can read is refused as well, and so is a missing file.
    EXPECT_FALSE(TFallbackReader(png).isValid());
    EXPECT_FALSE(TFallbackReader(dir_.file("missing.ac3")).isValid());
    EXPECT_TRUE(TFallbackReader(wav).isValid());  // the target itself is readable
}

}  // namespace
}  // namespace sonomorph
