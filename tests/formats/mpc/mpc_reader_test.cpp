/*
 * Tests the Musepack reader by decoding files made with sox and mpcenc or taken from the test
 * data, and comparing its 16-bit PCM with ffmpeg's decode shifted past the synthesis delay.
 * readAll drains a reader and returns the PCM together with facts about how it ended and how
 * progress moved, and maxDifference lines the two decodes up. Other tests cover tags, two readers
 * decoding at once, stream versions that cannot be decoded, damaged files and the extension
 * lookup. Most tests run sox, mpcenc, ffmpeg or python3 with mutagen, and need them installed.
 */
#include "formats/mpc/mpc_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "formats/reader_table.h"
#include "support/readerpump.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::readAll;
using test::TempDir;

// FFmpeg's Musepack decoders hand out every frame whole, the synthesis filter's delay of
// 481 samples included; libmpcdec removes the delay and trims to the stated length.
constexpr size_t kSynthesisDelay = 481;
// Samples per channel in one frame; the version 7 test allows this much slack for ffmpeg's whole
// last frame.
constexpr size_t kFrameSamples = 1152;

/// Largest difference between our 16-bit PCM and ffmpeg's, ours at `ours` frames from the
/// start of ffmpeg's after its delay; -1 when ffmpeg's is too short.
int maxDifference(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& ffmpeg,
                  int channels) {
    // The delay in bytes: frames times channels times two bytes, so 481 * 2 * 2 = 1924 for stereo.
    const size_t shift = kSynthesisDelay * static_cast<size_t>(channels) * 2;
    // ffmpeg's output must cover the shift plus all of ours; otherwise -1, which the callers'
    // checks treat as ffmpeg having decoded less.
    if (ffmpeg.size() < shift + ours.size()) return -1;
    int worst = 0;
    // The i + 1 bound skips a trailing odd byte. Each sample is rebuilt little-endian, and the
    // cast to int16_t brings back its sign before the difference is taken.
    for (size_t i = 0; i + 1 < ours.size(); i += 2) {
        const int a = static_cast<int16_t>(ours[i] | ours[i + 1] << 8);
        const int b = static_cast<int16_t>(ffmpeg[shift + i] | ffmpeg[shift + i + 1] << 8);
        worst = std::max(worst, std::abs(a - b));
    }
    return worst;
}

// One encoding run: the sox source's rate, channels and length, and the quality passed to mpcenc
// as text.
struct Encoded {
    int rate;
    int channels;
    double seconds;
    std::string quality;
};

class MpcencFiles : public testing::TestWithParam<Encoded> {};

TEST_P(MpcencFiles, DecodeToTheSourceLengthAndFfmpegsSamples) {
    const Encoded& e = GetParam();
    TempDir dir;
    ASSERT_EQ(test::run({"sox", "-n", "-r", std::to_string(e.rate), "-c",
                         std::to_string(e.channels), "-b", "16", dir.file("in.wav"), "synth",
                         std::to_string(e.seconds), "sine", "440", "sine", "1250", "gain", "-3"})
                  .exitCode,
              0);
    const auto made = test::run(
        {"mpcenc", "--silent", "--quality", e.quality, dir.file("in.wav"), dir.file("out.mpc")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The first 44 bytes are taken as the WAV header, and two bytes per sample per channel remain;
    // 44100 Hz, stereo, 2.6 s gives 114660 frames.
    const size_t frames = (test::readFile(dir.file("in.wav")).size() - 44) / 2 / e.channels;

    TMPCReader reader(dir.file("out.mpc"));
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getChannels(), e.channels);
    EXPECT_EQ(reader.getSampleRate(), e.rate);
    EXPECT_EQ(reader.getBitsPerSample(), 16);
    EXPECT_EQ(reader.getSampleType(), kSampleS16);
    // getDuration is in whole seconds, so 2.6 s is compared with 3, 1.3 s with 1 and 0.4 s with 0.
    EXPECT_EQ(reader.getDuration(), std::lround(e.seconds));
    EXPECT_TRUE(std::regex_match(reader.getFormatName(), std::regex("MusePack : [0-9]+Kb/s")))
        << reader.getFormatName();
    const auto d = readAll(reader);
    EXPECT_TRUE(d.endedCleanly);
    EXPECT_TRUE(d.progressMonotonic);
    EXPECT_EQ(d.lastProgress, 100);
    // The reader must hand out exactly the source's frames, without the delay or any padding to a
    // whole frame.
    EXPECT_EQ(d.pcm.size(), frames * e.channels * 2) << "not the source's length";
    const auto reference = test::ffmpegDecode(dir.file("out.mpc"), "s16le");
    const int diff = maxDifference(d.pcm, reference, e.channels);
    EXPECT_GE(diff, 0) << "ffmpeg decoded less";
    // One step of the 16-bit scale is allowed between the two decoders.
    EXPECT_LE(diff, 1) << "beyond the decoders' rounding";
}

// The test names hold only rate and channels, so each row needs its own pair to keep the names
// unique.
INSTANTIATE_TEST_SUITE_P(Made, MpcencFiles,
                         testing::Values(Encoded{44100, 2, 2.6, "5"}, Encoded{48000, 1, 1.3, "7"},
                                         Encoded{32000, 2, 0.4, "3"}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.channels) + "ch";
                         });

// Version 7 files from other encoders: ffmpeg hands out whole frames, so ours is its
// decode after the delay, cut within the last frame.
TEST(MpcReader, Version7FilesMatchFfmpegWithinTheLastFrame) {
    for (const char* name :
         {"mpc_sv7.mpc", "click.mpc", "full.mpc", "apev2-cover.mpc", "apev2-no-header.sv7.mpc"}) {
        SCOPED_TRACE(name);
        const auto path = test::testdata(std::string("mpc/") + name);
        TMPCReader reader(path);
        ASSERT_TRUE(reader.isValid());
        EXPECT_EQ(reader.getChannels(), 2);
        const auto d = readAll(reader);
        EXPECT_TRUE(d.endedCleanly);
        const auto reference = test::ffmpegDecode(path, "s16le");
        // Stereo at 4 bytes per frame: 481 * 4 = 1924 bytes.
        const size_t delay = kSynthesisDelay * 4;
        ASSERT_GT(reference.size(), delay);
        EXPECT_LE(d.pcm.size(), reference.size() - delay);
        // Together with the check above, ours is at most ffmpeg's length after the delay and falls
        // short of it by less than one frame.
        EXPECT_GT(d.pcm.size() + kFrameSamples * 4, reference.size() - delay);
        EXPECT_LE(maxDifference(d.pcm, reference, 2), 1);
    }
}

// Reads from the two readers alternate block by block; each must still match its decode on its
// own, which would fail if they shared decoder state.
TEST(MpcReader, TwoReadersDecodeSideBySide) {
    const auto a = test::testdata("mpc/apev2-cover.mpc");
    const auto b = test::testdata("mpc/bach-goldberg-variatians-05.sv8.mpc");
    std::vector<uint8_t> aAlone, bAlone;
    {
        TMPCReader r(a);
        aAlone = readAll(r).pcm;
    }
    {
        TMPCReader r(b);
        bAlone = readAll(r).pcm;
    }
    TMPCReader first(a);
    std::vector<uint8_t> aTogether, bTogether;
    {
        TMPCReader second(b);
        bool aDone = false, bDone = false;
        while (!aDone || !bDone) {
            const uint8_t* block = nullptr;
            int32_t size = 0;
            if (!aDone) {
                // A nonzero return ends that reader, and nothing from that call is appended.
                aDone = first.readBlock(block, size) != 0;
                if (!aDone) aTogether.insert(aTogether.end(), block, block + size);
            }
            if (!bDone) {
                bDone = second.readBlock(block, size) != 0;
                if (!bDone) bTogether.insert(bTogether.end(), block, block + size);
            }
        }
    }
    EXPECT_TRUE(aTogether == aAlone);
    EXPECT_TRUE(bTogether == bAlone);
}

TEST(MpcReader, TagsFromId3v1ThenId3v2AndNoneLeavesTheFrame) {
    TempDir dir;
    ASSERT_EQ(test::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("in.wav"),
                         "synth", "0.3", "sine", "440"})
                  .exitCode,
              0);
    ASSERT_EQ(test::run({"mpcenc", "--silent", dir.file("in.wav"), dir.file("t.mpc")}).exitCode, 0);
    // The "keep" title shows whether getTags changed the frame when the file has no tags.
    TagFrame untouched{"keep", "", "", "", "", ""};
    TagFrame tags = untouched;
    TMPCReader(dir.file("t.mpc")).getTags(tags);
    EXPECT_EQ(tags, untouched);

    // mutagen puts an ID3v2 tag in front and an ID3v1 tag at the end; the ID3v2 wins
    // whole, and the decoder steps over it.
    const auto r =
        test::run({"/usr/bin/python3", "-c",
                   "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON\n"
                   "t = ID3()\n"
                   "t.add(TIT2(encoding=3, text='Grüße'))\nt.add(TPE1(encoding=3, text='Ärtist'))\n"
                   "t.add(TALB(encoding=3, text='Album'))\nt.add(TRCK(encoding=3, text='4'))\n"
                   "t.add(TDRC(encoding=3, text='2011'))\nt.add(TCON(encoding=3, text='Jazz'))\n"
                   "t.save(sys.argv[1], v1=2, v2_version=3)\n",
                   dir.file("t.mpc")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TMPCReader tagged(dir.file("t.mpc"));
    ASSERT_TRUE(tagged.isValid());
    tagged.getTags(tags);
    EXPECT_EQ(tags, (TagFrame{"Grüße", "Ärtist", "Album", "4", "2011", "Jazz"}));
    const auto d = readAll(tagged);
    EXPECT_TRUE(d.endedCleanly);
    // 0.3 s at 44100 Hz is 13230 frames of 4 bytes; the ID3v2 tag added in front must not change
    // the decoded length.
    EXPECT_EQ(d.pcm.size(), 13230u * 4);
}

TEST(MpcReader, DamagedAndUndecodableFilesNeverCrash) {
    // Older stream versions are listed from their header but cannot be decoded.
    for (const char* name : {"sv4_header.mpc", "sv5_header.mpc", "mpc_sv5.mpc"}) {
        TMPCReader reader(test::testdata(std::string("mpc/") + name));
        EXPECT_TRUE(reader.isValid()) << name;
        EXPECT_EQ(reader.getChannels(), 0) << name;
        const uint8_t* block = nullptr;
        int32_t size = -1;
        // These versions report 0 channels and end at once: readBlock returns 1 and sets the size
        // to 0.
        EXPECT_EQ(reader.readBlock(block, size), 1) << name;
        EXPECT_EQ(size, 0) << name;
    }
    // A header that promises 75 s with 200 bytes behind it, fuzzed and truncated files:
    // either refused, an early end, or the reader's error, never a crash.
    for (const char* name : {"sv8.mpc", "zerodiv.mpc", "almostempty.mpc", "APE.mpc"}) {
        SCOPED_TRACE(name);
        TMPCReader reader(test::testdata(std::string("mpc/") + name));
        // Refused files are skipped, and a ReaderError counts as an accepted outcome; only a crash
        // fails the loop.
        if (!reader.isValid()) continue;
        try {
            readAll(reader);
        } catch (const ReaderError&) {
        }
    }
    // This header promises 75 s with little data behind it, so decoding it to the end must throw.
    TMPCReader promise(test::testdata("mpc/sv8.mpc"));
    EXPECT_THROW(readAll(promise), ReaderError);

    TDecManager manager;
    manager.registerReaders();
    for (const char* name : {"a.mpc", "b.MPP", "c.mp+"}) {
        // Each of these extensions, in any of the cases shown, must give a reader object even for
        // a missing file; that object reports itself invalid.
        auto r = manager.openDecoder(test::testdata("mpc/missing/") + name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_FALSE(r->isValid()) << name;
    }
}

}  // namespace
}  // namespace sonomorph
