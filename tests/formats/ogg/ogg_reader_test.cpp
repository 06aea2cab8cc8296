/*
 * Tests TOGGReader, the Vorbis decoder, by checking what it reports and the PCM it delivers
 * against oggdec, which uses the same Vorbis library. The inputs come from oggenc and ffmpeg at
 * several rates and channel counts, from shared test data, and from Opus, FLAC and nine-channel
 * files that must be refused. readAll pumps a reader to the end and returns its PCM bytes along
 * with flags for a clean end and steady progress. Other tests cover the 5.1 channel mask and
 * order, tags from Vorbis comments, and opening files through TDecManager.
 */
#include "formats/ogg/ogg_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "formats/reader_table.h"
#include "support/pcmgen.h"
#include "support/readerpump.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::Decoded;
using test::readAll;
using test::TempDir;

// 16-bit PCM from the reference decoder program, which uses the same Vorbis library.
std::vector<uint8_t> oggdec(const std::string& path) {
    // -b 16 -e 0 -s 1 asks for 16-bit, little-endian, signed samples, and -R -o - sends raw PCM to
    // standard output, so the result matches the reader's byte layout.
    const auto r =
        test::run({"oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", "-", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return {r.out.begin(), r.out.end()};
}

struct Made {
    std::string tool;  // "oggenc" or "ffmpeg"
    int channels;
    int rate;
    int frames;
};

class VorbisFromOtherEncoders : public testing::TestWithParam<Made> {};

TEST_P(VorbisFromOtherEncoders, ReportsTheLayoutAndDeliversTheDecodedStream) {
    const auto& m = GetParam();
    TempDir dir;
    test::writeFile(dir.file("in.wav"),
                    test::wavFile(test::packPcm(test::makeSamples(16, m.channels, m.frames), 16),
                                  16, m.channels, m.rate));
    const auto out = dir.file("in.ogg");
    // Both tools encode with libvorbis at quality 4, so only the encoder program differs between
    // the cases.
    const auto made = m.tool == "oggenc"
                          ? test::run({"oggenc", "-Q", "-q", "4", "-o", out, dir.file("in.wav")})
                          : test::run({"ffmpeg", "-v", "error", "-nostdin", "-i",
                                       dir.file("in.wav"), "-c:a", "libvorbis", "-q:a", "4", out});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    TOGGReader reader(out);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getChannels(), m.channels);
    EXPECT_EQ(reader.getSampleRate(), m.rate);
    EXPECT_EQ(reader.getBitsPerSample(), 16);
    EXPECT_EQ(reader.getSampleType(), 2);
    EXPECT_EQ(reader.getFormatTag(), 1);
    // Whole seconds, halves to even (2.5 s gives 2).
    EXPECT_EQ(reader.getDuration(), std::nearbyint(static_cast<double>(m.frames) / m.rate));
    EXPECT_TRUE(std::regex_match(reader.getFormatName(), std::regex("OGG VBR [0-9]+ Kb/s")))
        << reader.getFormatName();
    const auto d = readAll(reader);
    EXPECT_TRUE(d.endedCleanly);
    EXPECT_TRUE(d.progressMonotonic);
    EXPECT_EQ(d.lastProgress, 100);
    // Exactly the source frames times 2 bytes per sample, so nothing may be added or lost at
    // either end of the stream.
    EXPECT_EQ(d.pcm.size(), static_cast<size_t>(m.frames) * m.channels * 2);
    EXPECT_TRUE(d.pcm == oggdec(out));
}

INSTANTIATE_TEST_SUITE_P(Encoders, VorbisFromOtherEncoders,
                         testing::Values(Made{"oggenc", 1, 44100, 70000},
                                         Made{"oggenc", 2, 22050, 36000},
                                         Made{"ffmpeg", 2, 48000, 80000},
                                         Made{"ffmpeg", 1, 8000, 20000}),
                         [](const auto& info) {
                             // Names the case, e.g. "oggenc_1ch_44100".
                             return info.param.tool + "_" + std::to_string(info.param.channels) +
                                    "ch_" + std::to_string(info.param.rate);
                         });

TEST(OggReader, RefusesOtherCodecsAndMoreThanEightChannels) {
    TempDir dir;
    test::writeFile(dir.file("nine.wav"),
                    test::wavFile(test::packPcm(test::makeSamples(16, 9, 4000), 16), 16, 9, 44100));
    struct Maker {
        std::vector<std::string> command;
        std::string output;
    };
    // Opus and FLAC in Ogg are other codecs; the nine-channel oggenc file is valid Vorbis but has
    // more channels than the reader takes.
    const Maker makers[] = {
        {{"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=440:d=0.3", "-c:a",
          "libopus", dir.file("opus.ogg")},
         dir.file("opus.ogg")},
        {{"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=440:d=0.3", "-c:a",
          "flac", "-f", "ogg", dir.file("flac.ogg")},
         dir.file("flac.ogg")},
        {{"oggenc", "-Q", "-o", dir.file("nine.ogg"), dir.file("nine.wav")}, dir.file("nine.ogg")},
    };
    for (const auto& m : makers) {
        ASSERT_EQ(test::run(m.command).exitCode, 0) << m.output;
        EXPECT_FALSE(TOGGReader(m.output).isValid()) << m.output;
    }
    test::writeFile(dir.file("text.ogg"), std::string("not an Ogg file at all"));
    // Bytes without any Ogg page must also give an invalid reader and not an exception.
    EXPECT_FALSE(TOGGReader(dir.file("text.ogg")).isValid());
}

TEST(OggReader, FivePointOneComesBackInTheWaveOrderOfItsRearLayout) {
    TempDir dir;
    // One level per channel of a 440 Hz tone, in the WAVE order oggenc takes.
    constexpr int kChannels = 6, kFrames = 44100;
    // Each channel gets its own level, so a swap between any two channels would show up in the RMS
    // checks.
    const double levels[kChannels] = {0.5, 0.1, 0.3, 0.2, 0.4, 0.6};
    std::vector<int32_t> samples;
    for (int i = 0; i < kFrames; ++i)
        for (double level : levels)
            samples.push_back(static_cast<int32_t>(
                std::lround(32767 * level * std::sin(2 * M_PI * 440 * i / 44100.0))));
    test::writeFile(dir.file("six.wav"),
                    test::wavFile(test::packPcm(samples, 16), 16, kChannels, 44100));
    ASSERT_EQ(test::run({"oggenc", "-Q", "-o", dir.file("six.ogg"), dir.file("six.wav")}).exitCode,
              0);
    TOGGReader reader(dir.file("six.ogg"));
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getChannels(), kChannels);
    EXPECT_EQ(reader.getChannelMask(), 0x3Fu) << "Vorbis names rear surrounds";
    const Decoded d = readAll(reader);
    const size_t frames = d.pcm.size() / (2 * kChannels);
    ASSERT_GT(frames, 40000u);
    for (int c = 0; c < kChannels; ++c) {
        double sum = 0;
        // 2000 frames are skipped at each end so encoder start-up and ending do not skew the RMS;
        // the divisor below matches, frames - 4000.
        for (size_t i = 2000; i < frames - 2000; ++i) {
            const auto at = 2 * (i * kChannels + static_cast<size_t>(c));
            // Little-endian 16-bit sample: the low byte comes first.
            const double v = static_cast<int16_t>(d.pcm[at] | d.pcm[at + 1] << 8) / 32767.0;
            sum += v * v;
        }
        // The LFE is coded only up to its band: the level is checked on the others.
        if (c == 3) continue;
        // A sine of amplitude A has RMS A/√2, so RMS times √2 gives the channel's level back; e.g.
        // 0.5 * 32767 amplitude gives about 0.354 RMS, hence 0.5.
        EXPECT_NEAR(std::sqrt(sum / static_cast<double>(frames - 4000)) * std::sqrt(2.0), levels[c],
                    0.03)
            << "channel " << c;
    }
}

TEST(OggReader, TagsComeFromTheVorbisComments) {
    TempDir dir;
    test::writeFile(dir.file("in.wav"),
                    test::wavFile(test::packPcm(test::makeSamples(16, 1, 8000), 16), 16, 1, 44100));
    ASSERT_EQ(test::run({"oggenc", "-Q", "-o", dir.file("t.ogg"), dir.file("in.wav")}).exitCode, 0);
    ASSERT_EQ(test::run({"vorbiscomment", "-w", "-t", "TITLE=Ça va, 東京", "-t", "PERFORMER=Björk",
                         "-t", "ALBUM=Début", "-t", "TRACKNUMBER=3/12", "-t", "DATE=1993", "-t",
                         "GENRE=Pop", dir.file("t.ogg")})
                  .exitCode,
              0);
    TagFrame tags;
    // PERFORMER stands in for the missing ARTIST, and "3/12" gives the track "3".
    TOGGReader(dir.file("t.ogg")).getTags(tags);
    EXPECT_EQ(tags, (TagFrame{"Ça va, 東京", "Björk", "Début", "3", "1993", "Pop"}));
}

TEST(OggReader, ManagerOpensOggNamesAndYieldsNothingForAnUnopenableFile) {
    TempDir dir;
    ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=440:d=0.2",
                         "-c:a", "libvorbis", dir.file("Tone.OGG")})
                  .exitCode,
              0);
    TDecManager manager;
    manager.registerReaders();
    // An upper-case extension is still recognised as Ogg.
    auto reader = manager.openDecoder(dir.file("Tone.OGG"));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->isValid());
    // A file that cannot be opened gives a null reader and not an exception.
    EXPECT_EQ(manager.openDecoder(dir.file("missing.ogg")), nullptr);
}

struct Shared {
    std::string file;
    bool valid;
    int rate, channels, duration;
    int64_t frames;  // -1: compare with the reference decoder only
    std::string title;
};

class SharedOggFiles : public testing::TestWithParam<Shared> {};

TEST_P(SharedOggFiles, ReadAsStatedOrRefusedCleanly) {
    const auto& s = GetParam();
    const auto path = test::testdata("ogg/" + s.file);
    TOGGReader reader(path);
    // Refused files only have to say so; none of the later checks apply to them.
    ASSERT_EQ(reader.isValid(), s.valid);
    if (!s.valid) return;
    EXPECT_EQ(reader.getSampleRate(), s.rate);
    EXPECT_EQ(reader.getChannels(), s.channels);
    EXPECT_EQ(reader.getDuration(), s.duration);
    TagFrame tags;
    reader.getTags(tags);
    EXPECT_EQ(tags.title, s.title);
    const auto d = readAll(reader);
    EXPECT_TRUE(d.endedCleanly);
    if (s.frames >= 0) {
        EXPECT_EQ(d.pcm.size(), static_cast<size_t>(s.frames) * s.channels * 2);
    }
    // Every valid file, with or without a frame count, must decode byte for byte like oggdec.
    EXPECT_TRUE(d.pcm == oggdec(path));
}

INSTANTIATE_TEST_SUITE_P(
    Testdata, SharedOggFiles,
    testing::Values(Shared{"full_test.ogg", true, 48000, 2, 1, 69632, ""},
                    Shared{"full.ogg", true, 44100, 1, 1, 44100, "full"},
                    Shared{"old1.ogg", true, 8000, 1, 10, 80000, "ogg_16_08000_1_440_10.ogg"},
                    Shared{"multipage-setup.ogg", true, 44100, 2, 4, -1, "Burst"},
                    Shared{"equals-char.ogg", true, 44100, 2, 4, -1, "Me - You = Loneliness"},
                    Shared{"audio.vorbis.ogg", true, 44100, 2, 3, -1, ""},
                    Shared{"bug12615-aotuv.ogg", true, 44100, 2, 0, -1, ""},
                    Shared{"image.ogg", true, 44100, 1, 1, 44100, ""},
                    // Headers only: the file ends inside its cover art, no audio follows.
                    Shared{"metadata-block-picture.ogg", true, 44100, 2, 0, 0, "Inshallah"},
                    // A Theora stream comes first.
                    Shared{"multiplex.ogg", false, 0, 0, 0, -1, ""}),
    [](const auto& info) {
        // gtest names allow only letters, digits and '_', so "full_test.ogg" becomes
        // "full_test_ogg".
        return std::regex_replace(info.param.file, std::regex("[^A-Za-z0-9]"), "_");
    });

}  // namespace
}  // namespace sonomorph
