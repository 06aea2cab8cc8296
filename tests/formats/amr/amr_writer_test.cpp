/*
 * Tests AMRwriter by writing generated PCM and parsing the output frame by frame. A file is a
 * magic line followed by frames, and each frame's header byte gives a mode whose length comes from
 * the frame-size tables. The tests check that each bitrate index of both bands yields frames of
 * the matching mode, and that splitting the input into small blocks changes nothing. They also
 * check that a partial last frame is padded and kept, and that a bad path, an unsupported input
 * format or a write past a file-size limit raise WriterError.
 */
#include "formats/amr/amr_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/media.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

WaveFormatEx mono16(uint32_t rate) { return test::pcmFormat(rate, 1); }

// amrsamplerate 0 chooses the wide band and 1 the narrow band. bitrateIndex indexes kAMRWBBitrates
// or kAMRNBBitrates, as the bitrate check in the first test shows.
TConfig amrConfig(int wideBand, int bitrateIndex) {
    TConfig c;
    c.codec = kFormatAMR;
    c.amrsamplerate = wideBand ? 0 : 1;
    c.amrbitrate = bitrateIndex;
    return c;
}

// Bytes of one storage-format frame of each mode, its header byte included (the 3GPP
// frame sizes); the mode is bits 3 to 6 of the header byte.
constexpr std::array<size_t, 8> kNarrowFrameBytes{13, 14, 16, 18, 20, 21, 27, 32};
// Only modes 0 to 8 of the wide band, and 0 to 7 of the narrow band, have sizes; any other mode
// makes parse mark the file malformed.
constexpr std::array<size_t, 9> kWideFrameBytes{18, 24, 33, 37, 41, 47, 51, 59, 61};

struct Parsed {
    std::string magic;
    std::vector<int> modes;
    bool wellFormed = true;
};

// Takes the first magic-length bytes as magic, or fewer if the file is shorter, then walks frames
// from just after the magic. For example, a narrow-band header byte of 0x3C gives mode 7 and 32
// bytes, so the next frame starts at 6 + 32 = 38. An unknown mode or a frame running past the end
// stops the walk with wellFormed false, keeping the modes already found.
Parsed parse(const std::vector<uint8_t>& file, bool wideBand) {
    Parsed p;
    const std::string magic = wideBand ? "#!AMR-WB\n" : "#!AMR\n";
    p.magic = std::string(file.begin(), file.begin() + std::min(file.size(), magic.size()));
    for (size_t at = magic.size(); at < file.size();) {
        const int mode = (file[at] >> 3) & 0x0F;
        const size_t bytes = wideBand ? (mode < 9 ? kWideFrameBytes[mode] : 0)
                                      : (mode < 8 ? kNarrowFrameBytes[mode] : 0);
        if (bytes == 0 || at + bytes > file.size()) {
            p.wellFormed = false;
            break;
        }
        p.modes.push_back(mode);
        at += bytes;
    }
    return p;
}

std::vector<uint8_t> speech(int rate, int samples) {
    return test::asBytes(test::makeSignal(rate, 1, samples));
}

TEST(AMRwriter, EveryBitrateOfBothBandsWritesItsModesFrames) {
    TempDir dir;
    for (int wide : {0, 1}) {
        const int rate = wide ? 16000 : 8000;
        const int entries = wide ? 9 : 8;
        // Each frame is 20 ms, so 8000 / 2 = 4000 samples give 25 frames of 160, and 16000 / 2 =
        // 8000 samples give 25 frames of 320.
        const auto pcm = speech(rate, rate / 2);  // 0.5 s: 25 frames
        for (int index = 0; index < entries; ++index) {
            SCOPED_TRACE((wide ? "wide " : "narrow ") + std::to_string(index));
            const auto path = dir.file("out" + std::to_string(wide) + std::to_string(index));
            {
                AMRwriter writer(path, amrConfig(wide, index), mono16(rate));
                // The writer appends ".amr" to the path it is given; the parse below reads that
                // name.
                EXPECT_EQ(writer.getFileName(), path + ".amr");
                EXPECT_EQ(writer.bitrate(), wide ? kAMRWBBitrates[index] : kAMRNBBitrates[index]);
                EXPECT_EQ(writer.write(pcm.data(), static_cast<int32_t>(pcm.size())), -1);
                writer.finish();
            }
            const Parsed p = parse(test::readFile(path + ".amr"), wide);
            EXPECT_EQ(p.magic, wide ? "#!AMR-WB\n" : "#!AMR\n");
            EXPECT_TRUE(p.wellFormed);
            ASSERT_EQ(p.modes.size(), 25u);
            // The lists run from the highest bitrate down; modes count up from the lowest.
            for (int mode : p.modes) EXPECT_EQ(mode, entries - 1 - index);
        }
    }
}

// Neither writer calls finish; each file is read only after its writer's scope ends, so
// destruction must complete the file. One second at 8000 Hz gives 50 frames. The pieces are 100
// bytes each, and the last may be shorter.
TEST(AMRwriter, BlocksOfAnySizeGiveTheSameFile) {
    TempDir dir;
    const auto pcm = speech(8000, 8000);
    {
        AMRwriter whole(dir.file("whole"), amrConfig(0, 0), mono16(8000));
        whole.write(pcm.data(), static_cast<int32_t>(pcm.size()));
    }
    {
        AMRwriter pieces(dir.file("pieces"), amrConfig(0, 0), mono16(8000));
        for (size_t at = 0; at < pcm.size(); at += 100)
            pieces.write(pcm.data() + at,
                         static_cast<int32_t>(std::min<size_t>(100, pcm.size() - at)));
    }
    const auto a = test::readFile(dir.file("whole.amr"));
    EXPECT_EQ(parse(a, false).modes.size(), 50u);
    EXPECT_TRUE(a == test::readFile(dir.file("pieces.amr")));
}

TEST(AMRwriter, TheLastPartialFrameIsPaddedAndKept) {
    TempDir dir;
    // 30 ms at 16000 Hz: one whole frame and half of the next.
    const auto pcm = speech(16000, 480);
    {
        // Wide index 8 is the lowest bitrate, which gives mode 0. The 480 samples are 320 for one
        // frame plus 160 that the writer must pad to a second frame.
        AMRwriter writer(dir.file("short"), amrConfig(1, 8), mono16(16000));
        writer.write(pcm.data(), static_cast<int32_t>(pcm.size()));
    }
    const Parsed p = parse(test::readFile(dir.file("short.amr")), true);
    EXPECT_TRUE(p.wellFormed);
    EXPECT_EQ(p.modes, (std::vector<int>{0, 0}));
    // ffmpeg hears both frames.
    const auto decoded = test::ffmpegDecode(dir.file("short.amr"), "s16le");
    // Two frames of 320 decoded samples at 2 bytes each give 1280 bytes.
    EXPECT_EQ(decoded.size(), 640u * 2);
    // No PCM at all: the magic line alone.
    { AMRwriter writer(dir.file("empty"), amrConfig(0, 3), mono16(8000)); }
    // An empty narrow-band file is the 6 bytes of "#!AMR\n" alone.
    EXPECT_EQ(test::readFile(dir.file("empty.amr")).size(), 6u);
}

// The constructor throws WriterError for a folder that does not exist, for two channels, and for a
// 44100 Hz rate.
TEST(AMRwriter, RefusesWhatItCannotWrite) {
    TempDir dir;
    try {
        AMRwriter writer(dir.file("no/such/folder/x"), amrConfig(0, 0), mono16(8000));
        FAIL() << "created";
    } catch (const WriterError& e) {
        EXPECT_STREQ(e.what(), "Can not create output file");
    }
    WaveFormatEx stereo = mono16(8000);
    stereo.nChannels = 2;
    EXPECT_THROW(AMRwriter(dir.file("s"), amrConfig(0, 0), stereo), WriterError);
    EXPECT_THROW(AMRwriter(dir.file("r"), amrConfig(0, 0), mono16(44100)), WriterError);
    // A file that cannot grow (a size limit stands in for a full disk): the failed
    // write is the writer's error, not a silently short file.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
    // test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Four seconds at index 0 is 200 frames of mode 7, 32 bytes each: 6400 bytes plus the magic
    // line, far past the 1000-byte limit.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    try {
        AMRwriter writer(dir.file("full"), amrConfig(0, 0), mono16(8000));
        const auto pcm = speech(8000, 8000 * 4);
        writer.write(pcm.data(), static_cast<int32_t>(pcm.size()));
        writer.finish();
    } catch (const WriterError& e) {
        raised = true;
        EXPECT_STREQ(e.what(), "Data write error");
    }
    // The old limit and handler are restored before the last check, so later tests run without
    // them.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace sonomorph
