// Monkey's Audio output: what APEwriter writes must be read back exactly by FFmpeg (with
// its frame CRC checks on), by our own reader, and described alike by TMonkey and ffprobe.

#include "formats/ape/ape_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "formats/ape/ape_info.h"
#include "formats/ape/ape_reader.h"
#include "formats/output_table.h"
#include "platform/state.h"
#include "support/testsupport.h"
#include "tags/ape_tag.h"

namespace sonomorph {
namespace {

using test::readFile;
using test::run;
using test::TempDir;

// The layout the writers of these tests are created with.
WaveFormatEx& outputFormat() {
    // A single format object shared by every test. Each test overwrites it just before creating a
    // writer, so a writer is always built from the layout set immediately before it.
    static WaveFormatEx format;
    return format;
}

// The position of the APE entry in outputFormatTable(). Every writer in this file is created
// through this index, so it has to match that table's order.
constexpr size_t kApeIndex = 6;

// The PCM layout under test: bits per sample, channel count and sample rate in Hz.
struct Layout {
    int bits;
    int channels;
    int rate;
};

void PrintTo(const Layout& l, std::ostream* os) {
    *os << l.bits << "-bit " << l.channels << " ch " << l.rate << " Hz";
}

// Builds names for parameterized tests, for example "24bit_stereo_48000". Any count other than 1
// is named stereo.
std::string layoutName(const Layout& l) {
    return std::to_string(l.bits) + "bit_" + (l.channels == 1 ? "mono" : "stereo") + "_" +
           std::to_string(l.rate);
}

WaveFormatEx waveFormat(const Layout& l) {
    WaveFormatEx f;
    f.wFormatTag = kWaveFormatPCM;
    f.nChannels = static_cast<uint16_t>(l.channels);
    f.nSamplesPerSec = static_cast<uint32_t>(l.rate);
    f.wBitsPerSample = static_cast<uint16_t>(l.bits);
    // The bytes of one frame across all channels. For 24-bit stereo that is 2 * 24 / 8 = 6, so at
    // 48000 Hz nAvgBytesPerSec comes to 288000.
    f.nBlockAlign = static_cast<uint16_t>(l.channels * l.bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

/// Deterministic noise in [-1, 1).
class Noise {
  public:
    // Each call advances the state and turns its top bits into a double. The sequence is the same
    // on every run, so both the expected PCM and the encoded files repeat exactly.
    double next() {
        // This is the xorshift64 step with shifts 13, 7 and 17. The seed is nonzero, and that
        // matters because a zero state would stay zero forever.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // Shifting right by 11 keeps the top 53 bits. Dividing maps them onto [0, 2), and
        // subtracting 1 moves the result to [-1, 1).
        return static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0;
    }

  private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

/// Interleaved PCM of floating-point frames in [-1, 1] for the layout.
std::vector<uint8_t> toPcm(const std::vector<std::vector<double>>& channels, const Layout& l) {
    std::vector<uint8_t> out;
    const size_t frames = channels[0].size();
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < l.channels; ++c) {
            // The clamp is needed because summed tones, echoes and gains can go past full scale.
            // Without it, the integer conversion below would wrap around.
            const double v = std::clamp(channels[static_cast<size_t>(c)][i], -1.0, 1.0);
            if (l.bits == 8) {
                // 8-bit PCM is unsigned with its centre at 128. So -1.0 becomes 1 and 1.0 becomes
                // 255, which matches ffmpeg's "u8".
                out.push_back(static_cast<uint8_t>(std::lround(v * 127) + 128));
            } else {
                // Any layout that is not 8 or 16 bits is scaled as 24-bit.
                const double scale = l.bits == 16 ? 32767.0 : 8388607.0;
                const auto s = static_cast<int32_t>(std::lround(v * scale));
                // Samples are written little-endian, lowest byte first. A negative value keeps its
                // sign in the high bytes, so -1 at 16 bits becomes FF FF.
                for (int b = 0; b < l.bits / 8; ++b)
                    out.push_back(static_cast<uint8_t>(s >> (8 * b)));
            }
        }
    }
    return out;
}

/// A short test signal that visits what the coder must handle: digital silence (after
/// which the first loud sample escapes the residual model), tones with noise, a hard
/// step, and a near-full-scale high-frequency passage that overflows 32-bit prediction
/// sums at 24 bits. The channels differ, so stereo coding has a side signal to carry.
std::vector<uint8_t> edgeSignal(const Layout& l, double seconds) {
    // The signal is split by position, not by time. At 48000 Hz and 0.25 s there are 12000 frames:
    // frames 0 to 1799 are silent, tones run to 5999, the step covers 6000 to 6599, and the loud
    // passage fills the rest.
    const auto frames = static_cast<size_t>(seconds * l.rate);
    // One generator serves every channel. Each channel therefore draws different noise values,
    // which keeps the channels from being identical.
    Noise noise;
    std::vector<std::vector<double>> ch(static_cast<size_t>(l.channels),
                                        std::vector<double>(frames));
    for (int c = 0; c < l.channels; ++c) {
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / l.rate;
            const double part = static_cast<double>(i) / static_cast<double>(frames);
            double v = 0;
            if (part < 0.15) {
                v = 0;
            } else if (part < 0.5) {
                // The low tone is 220 Hz on channel 0 and 330 Hz on channel 1, so stereo has a
                // real difference signal to encode.
                v = 0.3 * std::sin(2 * M_PI * (220 + 110 * c) * t) +
                    0.1 * std::sin(2 * M_PI * 1250 * t) + 0.02 * noise.next();
            } else if (part < 0.55) {
                // The channels get constant levels of opposite sign. This gives a hard jump from
                // the tone section and a large side signal.
                v = c == 0 ? 0.8 : -0.7;
            } else {
                // Amplitudes near 0.99 at high frequency are what push 24-bit prediction sums out
                // of 32-bit range.
                v = 0.55 * std::sin(2 * M_PI * 3000 * t) +
                    0.4 * std::sin(2 * M_PI * (5000 + 700 * c) * t) + 0.04 * noise.next();
            }
            ch[static_cast<size_t>(c)][i] = v;
        }
    }
    return toPcm(ch, l);
}

/// Notes with harmonics and decaying envelopes over a second voice, slow loudness changes,
/// a little noise and a short echo: enough structure for the longer filters to pay off.
std::vector<uint8_t> musicSignal(const Layout& l, double seconds) {
    const auto frames = static_cast<size_t>(seconds * l.rate);
    const double notes[] = {220, 247, 262, 294, 330, 349, 392, 440};
    // Each note lasts a quarter second. The index k counts notes, and t restarts at every note so
    // the envelope decays anew each time.
    const size_t noteLength = static_cast<size_t>(l.rate / 4);
    Noise noise;
    std::vector<std::vector<double>> ch(static_cast<size_t>(l.channels),
                                        std::vector<double>(frames));
    for (int c = 0; c < l.channels; ++c) {
        auto& x = ch[static_cast<size_t>(c)];
        for (size_t i = 0; i < frames; ++i) {
            const size_t k = i / noteLength;
            const double t = static_cast<double>(i % noteLength) / l.rate;
            // Stepping by 3 modulo 8 walks through all eight notes. Adding the channel number puts
            // the two stereo channels on different notes.
            const double f = notes[(k * 3 + static_cast<size_t>(c)) % 8];
            const double bass = notes[(k * 5 + 2) % 8] / 2;
            // An exponential decay within each note, multiplied by a slow 0.7 Hz swell that runs
            // across the whole signal.
            const double env =
                std::exp(-3 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * i / l.rate));
            double v = 0;
            // Five harmonics with amplitude 1/h, giving a sawtooth-like timbre. Their sum peaks
            // near 2.28.
            for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * f * h * i / l.rate) / h;
            x[i] =
                0.3 * env * v + 0.2 * std::sin(2 * M_PI * bass * i / l.rate) + 0.01 * noise.next();
        }
        // The delay is 31 ms. At 22050 Hz that is 683 frames, since 683.55 is truncated.
        const auto delay = static_cast<size_t>(0.031 * l.rate);
        // This runs in place, so x[i - delay] already contains its own echo. The echo therefore
        // feeds back and keeps decaying by half each time.
        for (size_t i = delay; i < frames; ++i) x[i] += 0.5 * x[i - delay];
        // The peak before echo is about 0.3 * 2.28 + 0.2 + 0.01 ≈ 0.9. Feedback at most doubles
        // that, and 0.27 then brings it under 0.5, so the clamp in toPcm is not reached.
        for (double& v : x) v *= 0.27;
    }
    return toPcm(ch, l);
}

// These names follow toPcm's byte layouts: unsigned 8-bit and signed little-endian 16-bit and
// 24-bit.
std::string ffmpegFormat(int bits) { return bits == 8 ? "u8" : bits == 16 ? "s16le" : "s24le"; }

/// Decodes with the ffmpeg command, failing on any frame whose CRC does not match.
std::vector<uint8_t> ffmpegDecodeChecked(const std::string& path, int bits) {
    // With crccheck+explode, a frame whose CRC does not match stops ffmpeg with an error. The
    // exit-code and stderr expectations below then fail instead of passing on quietly concealed
    // audio.
    const auto r = run({"ffmpeg", "-v", "error", "-nostdin", "-err_detect", "crccheck+explode",
                        "-i", path, "-f", ffmpegFormat(bits), "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // At "-v error" ffmpeg writes nothing to stderr on success, so any output there means
    // something went wrong.
    EXPECT_EQ(r.err, "");
    return {r.out.begin(), r.out.end()};
}

/// "key=value" lines of ffprobe's first audio stream.
std::map<std::string, std::string> ffprobeStream(const std::string& path) {
    // The default writer with noprint_wrappers prints one key=value line per requested field,
    // without section markers.
    const auto r = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=sample_rate,channels,bits_per_raw_sample,duration_ts,duration",
                        "-of", "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // The split happens at the first '=', so a value that contains '=' is kept whole. Lines
        // without '=' are skipped.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

/// Writes `pcm` through the writer table's APEwriter in blocks of `chunkFrames` frames.
std::string writeApe(const std::string& path, const Layout& l, int setting,
                     const std::vector<uint8_t>& pcm, size_t chunkFrames = 4096) {
    // The format and the compression setting must both be in place before create(), because the
    // writer is built from them.
    outputFormat() = waveFormat(l);
    state().config.apecompression = setting;
    auto writer = outputFormatTable()[kApeIndex].create(path, state().config, outputFormat());
    // This is a chunk size in bytes. The default of 4096 frames at 16-bit stereo is 16384 bytes,
    // and the last chunk may be shorter.
    const size_t chunk = chunkFrames * outputFormat().nBlockAlign;
    for (size_t at = 0; at < pcm.size(); at += chunk) {
        const size_t n = std::min(chunk, pcm.size() - at);
        writer->write(pcm.data() + at, static_cast<int32_t>(n));
    }
    // The returned name is whatever the writer reports, which may differ from `path` (the .wav
    // test below shows this). It is read before finish().
    const std::string name = writer->getFileName();
    writer->finish();
    return name;
}

std::vector<uint8_t> readAllWithReader(TDecoder& reader, int32_t blockAlign) {
    std::vector<uint8_t> all;
    const uint8_t* block = nullptr;
    int32_t size = 0;
    while (reader.readBlock(block, size) == 0) {
        // Every block handed out must hold data and must be at most kBlocksPerRead frames of this
        // layout.
        EXPECT_GT(size, 0);
        EXPECT_LE(size, TAPEReader::kBlocksPerRead * blockAlign);
        all.insert(all.end(), block, block + size);
    }
    return all;
}

// ---------------------------------------------------------------------------------------

class ApeRoundTrip : public ::testing::TestWithParam<std::tuple<Layout, int>> {};

TEST_P(ApeRoundTrip, FfmpegOurReaderAndAnalyserAllGetTheSourceBack) {
    // setting is 1 to 5, the user-facing level that ends up in the file multiplied by 1000.
    const auto [layout, setting] = GetParam();
    TempDir dir;
    const auto pcm = edgeSignal(layout, 0.25);
    const std::string path = writeApe(dir.file("out.ape"), layout, setting, pcm);

    // Byte equality with the source proves lossless coding. The CRC check also proves the frames
    // match ffmpeg's idea of the format.
    EXPECT_EQ(ffmpegDecodeChecked(path, layout.bits), pcm);

    TAPEReader reader(path);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.getChannels(), layout.channels);
    EXPECT_EQ(reader.getBitsPerSample(), layout.bits);
    EXPECT_EQ(reader.getSampleRate(), layout.rate);
    EXPECT_EQ(reader.getSampleType(), layout.bits == 8    ? kSampleU8
                                      : layout.bits == 16 ? kSampleS16
                                                          : kSampleS24);
    EXPECT_EQ(readAllWithReader(reader, layout.channels * layout.bits / 8), pcm);
    EXPECT_EQ(reader.getProgress(), 100);

    // This signal overflows 32-bit prediction sums at 24 bits: at Insane a stereo file
    // would decode differently with the two decoder conventions, so Extra High is used.
    const int written = layout.bits == 24 && layout.channels == 2 && setting == 5 ? 4 : setting;
    const char* names[] = {"Fast", "Normal", "High", "Extra High", "Insane"};
    // The names are indexed from 1, so setting 3 reads "APE : High".
    EXPECT_EQ(reader.getFormatName(), std::string("APE : ") + names[written - 1]);

    TMonkey monkey;
    ASSERT_TRUE(monkey.readFromFile(path));
    // The level is stored in thousands: Extra High is 4000.
    EXPECT_EQ(monkey.compressionLevel, written * 1000);
}

// Where 64-bit and 32-bit prediction sums would give different samples, the file is
// written at a level on which both agree, and the writer says so; everywhere else the
// level asked for is kept.
TEST(ApeDecoderConventions, LoudStereo24BitInsaneIsWrittenWhereAllDecodersAgree) {
    TempDir dir;
    const Layout stereo24{24, 2, 48000};
    struct Case {
        const char* name;
        Layout layout;
        double gain;
        int level;  // expected in the file
    };
    // Only loud 24-bit stereo should be lowered. A gain of 0.001 keeps prediction sums in 32-bit
    // range, and mono or 16-bit input never exceeds it on this signal.
    const Case cases[] = {
        {"loud_stereo_24", stereo24, 1.0, 4000},
        {"quiet_stereo_24", stereo24, 0.001, 5000},
        {"loud_mono_24", Layout{24, 1, 48000}, 1.0, 5000},
        {"loud_stereo_16", Layout{16, 2, 44100}, 1.0, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pcm = edgeSignal(c.layout, 0.25);
        // Only the quiet case is scaled, and its layout is 24-bit. That is why stepping by 3 bytes
        // lands on whole samples, and i + 2 < size skips a partial tail.
        if (c.gain != 1.0) {
            // Scale each 24-bit sample.
            for (size_t i = 0; i + 2 < pcm.size(); i += 3) {
                // The bytes are rebuilt into a signed value, with the sign taken from the top byte
                // through int8_t. So 00 00 80 gives -8388608.
                int32_t v = pcm[i] | pcm[i + 1] << 8 | static_cast<int8_t>(pcm[i + 2]) << 16;
                v = static_cast<int32_t>(std::lround(v * c.gain));
                pcm[i] = static_cast<uint8_t>(v);
                pcm[i + 1] = static_cast<uint8_t>(v >> 8);
                pcm[i + 2] = static_cast<uint8_t>(v >> 16);
            }
        }
        outputFormat() = waveFormat(c.layout);
        state().config.apecompression = 5;
        auto writer = outputFormatTable()[kApeIndex].create(dir.file(std::string(c.name) + ".ape"),
                                                            state().config, outputFormat());
        // Chunks of 1000 frames, unlike writeApe's 4096, put the write boundaries at other points
        // in the stream.
        const size_t chunk = 1000 * outputFormat().nBlockAlign;
        for (size_t at = 0; at < pcm.size(); at += chunk)
            writer->write(pcm.data() + at, static_cast<int32_t>(std::min(chunk, pcm.size() - at)));
        writer->finish();
        const std::string path = writer->getFileName();

        TMonkey monkey;
        ASSERT_TRUE(monkey.readFromFile(path));
        EXPECT_EQ(monkey.compressionLevel, c.level);
        // A notice is expected exactly when the level was lowered from 5000. A lowered file that
        // stayed silent would fail here, and so would a notice on a file left at Insane.
        EXPECT_EQ(writer->notice().empty(), c.level == 5000) << writer->notice();
        // Even the lowered file must decode bit for bit, CRCs included.
        EXPECT_EQ(ffmpegDecodeChecked(path, c.layout.bits), pcm);
    }
}

const auto kLayouts =
    ::testing::Values(Layout{8, 1, 22050}, Layout{8, 2, 22050}, Layout{16, 1, 44100},
                      Layout{16, 2, 44100}, Layout{24, 1, 48000}, Layout{24, 2, 48000});

// Range(1, 6) gives settings 1 to 5. Combined with six layouts that makes 30 cases, named for
// example "16bit_stereo_44100_level3000".
INSTANTIATE_TEST_SUITE_P(LayoutsAndLevels, ApeRoundTrip,
                         ::testing::Combine(kLayouts, ::testing::Range(1, 6)),
                         [](const auto& info) {
                             return layoutName(std::get<0>(info.param)) + "_level" +
                                    std::to_string(std::get<1>(info.param) * 1000);
                         });

class ApeAnalyser : public ::testing::TestWithParam<Layout> {};

TEST_P(ApeAnalyser, AgreesWithFfprobeOnWhatWeWrote) {
    const Layout layout = GetParam();
    TempDir dir;
    // Setting 1 (Fast) is enough here, since only header fields are compared.
    const std::string path = writeApe(dir.file("out.ape"), layout, 1, edgeSignal(layout, 0.2));

    TMonkey monkey;
    ASSERT_TRUE(monkey.readFromFile(path));
    const auto probe = ffprobeStream(path);
    EXPECT_EQ(std::to_string(monkey.sampleRate), probe.at("sample_rate"));
    EXPECT_EQ(std::to_string(monkey.channels), probe.at("channels"));
    EXPECT_EQ(std::to_string(monkey.bitsPerSample), probe.at("bits_per_raw_sample"));
    EXPECT_EQ(std::to_string(monkey.totalSamples), probe.at("duration_ts"));
    // Duration is a float in ffprobe's text output, so it is compared within a tolerance. The
    // sample count above is compared exactly.
    EXPECT_NEAR(monkey.duration(), std::stod(probe.at("duration")), 1e-6);
    // Every file the writer produces is expected to carry version 3990.
    EXPECT_EQ(monkey.version, 3990);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ApeAnalyser, kLayouts,
                         [](const auto& info) { return layoutName(info.param); });

// ---------------------------------------------------------------------------------------

// The descriptor's MD5 covers the frame data, then the header, then the seek table; the
// check runs outside our code and is first shown to hold for a file of the real encoder.
const char* kMd5Check = R"(
import hashlib, struct, sys
d = open(sys.argv[1], 'rb').read()
p = d.find(b'MAC ')
ver, pad, dlen, hlen, slen, whlen, adlen, adhigh, wtlen = struct.unpack_from('<HHIIIIIII', d, p + 4)
header = d[p + dlen:p + dlen + hlen]
seek = d[p + dlen + hlen:p + dlen + hlen + slen]
first = p + dlen + hlen + slen + whlen
frames = d[first - whlen:first + adlen + wtlen]
ok = hashlib.md5(frames + header + seek).digest() == d[p + 36:p + 52]
comp, flags, bpf, final, total = struct.unpack_from('<HHIII', header)
offsets = struct.unpack_from('<%dI' % (slen // 4), seek)
at_first = offsets[0] == first - p if offsets else '-'
print('md5', 'ok' if ok else 'bad', 'frames', total, 'firstframe', at_first,
      'ordered', all(a < b for a, b in zip(offsets, offsets[1:])), 'data', adlen % 4 == 0)
)";

std::string pythonCheck(const std::string& path) {
    // The script reads the file path as sys.argv[1]. It prints one line: whether the MD5 matches,
    // the frame count, whether the first seek entry points at the first frame, whether offsets
    // increase, and whether the data length is a multiple of 4.
    const auto r = run({"/usr/bin/python3", "-c", kMd5Check, path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The checker is first run on the reference encoder's file. Its expected line pins down what the
// checker reports for a known-good file before the same checker judges our own output.
TEST(ApeFileLayout, Md5SeekTableAndFramesHoldAcrossSeveralFrames) {
    // The checker agrees with a file of the reference encoder.
    EXPECT_EQ(pythonCheck(test::testdata("ape/mac-399-tagged.ape")),
              "md5 ok frames 3 firstframe True ordered False data True\n");

    TempDir dir;
    const Layout layout{16, 2, 8000};
    // 2.5 frames at level 1000 (73728 blocks each), written in chunks that end inside
    // frames and inside words.
    const auto pcm = edgeSignal(layout, 2.5 * 73728 / 8000);
    // 3001 frames at 4 bytes is 12004 bytes per chunk. 3001 does not divide 73728, so chunk ends
    // fall at varying points inside frames.
    const std::string path = writeApe(dir.file("long.ape"), layout, 1, pcm, 3001);
    // Unlike the reference file, our seek table is expected to increase strictly.
    EXPECT_EQ(pythonCheck(path), "md5 ok frames 3 firstframe True ordered True data True\n");
    EXPECT_EQ(ffmpegDecodeChecked(path, layout.bits), pcm);

    TAPEReader reader(path);
    ASSERT_TRUE(reader.isValid());
    // 4 is the block alignment of 16-bit stereo.
    EXPECT_EQ(readAllWithReader(reader, 4), pcm);
}

TEST(ApeFileLayout, NoSamplesStillGiveACompleteFile) {
    TempDir dir;
    // With empty PCM the write loop never runs. Only finish() produces the file.
    const std::string path = writeApe(dir.file("empty.ape"), Layout{16, 2, 44100}, 2, {});
    // With no frames the seek table is empty, so the checker prints '-' for the first-frame test.
    EXPECT_EQ(pythonCheck(path), "md5 ok frames 0 firstframe - ordered True data True\n");
    const auto r =
        run({"/usr/bin/python3", "-c",
             "import sys, mutagen.monkeysaudio as m; i = m.MonkeysAudio(sys.argv[1]).info;"
             "print(i.version, i.channels, i.sample_rate, i.length)",
             path});
    // mutagen must read this as version 3.99 stereo at 44100 Hz with a length of zero.
    EXPECT_EQ(r.out, "3.99 2 44100 0.0\n") << r.err;
}

TEST(ApeFileLayout, ApeTagAddedAfterwardsLeavesTheAudioIntact) {
    TempDir dir;
    const Layout layout{16, 2, 44100};
    const auto pcm = edgeSignal(layout, 0.2);
    const std::string path = writeApe(dir.file("tagged.ape"), layout, 3, pcm);

    TAPETag tag;
    tag.appendField("Title", "Caf\xC3\xA9 \xE2\x99\xAB");
    tag.appendField("Artist", "Someone");
    tag.appendField("Track", "7");
    // The tag is written into the already finished file. Both decoders below must still see
    // unchanged audio, so the tag must not overlap the frames.
    ASSERT_TRUE(tag.saveToFile(path));

    EXPECT_EQ(ffmpegDecodeChecked(path, layout.bits), pcm);
    TAPEReader reader(path);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(readAllWithReader(reader, 4), pcm);
    TagFrame tags;
    reader.getTags(tags);
    // The multi-byte UTF-8 title must come through unchanged. The Track value fills the fourth
    // field and the absent fields stay empty.
    EXPECT_EQ(tags, (TagFrame{"Caf\xC3\xA9 \xE2\x99\xAB", "Someone", "", "7", "", ""}));
    const auto r = run({"/usr/bin/python3", "-c",
                        "import sys, mutagen.monkeysaudio as m; f = m.MonkeysAudio(sys.argv[1]);"
                        "sys.stdout.buffer.write(str(f['Title']).encode())",
                        path});
    EXPECT_EQ(r.out, "Caf\xC3\xA9 \xE2\x99\xAB") << r.err;
}

TEST(ApeFileLayout, PathIsHandedOnUnchangedWhileTheNameTakesApe) {
    TempDir dir;
    outputFormat() = waveFormat(Layout{16, 1, 44100});
    state().config.apecompression = 2;
    auto writer =
        outputFormatTable()[kApeIndex].create(dir.file("song.wav"), state().config, outputFormat());
    // The reported name takes the .ape extension even though a .wav path was passed in.
    EXPECT_EQ(writer->getFileName(), dir.file("song.ape"));
    writer->finish();
    // After finish() the file is found at the path as given, and nothing is written under the
    // reported name.
    EXPECT_TRUE(std::filesystem::exists(dir.file("song.wav")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("song.ape")));
}

TEST(ApeCompression, EachLevelIsSmallerThanTheOneBelowAndNormalBeatsFlac8) {
    TempDir dir;
    const Layout layout{16, 1, 22050};
    const auto pcm = musicSignal(layout, 1.5);
    test::writeFile(dir.file("music.raw"), pcm);
    // The raw input is described to flac exactly as toPcm wrote it: signed 16-bit little-endian
    // mono at 22050 Hz.
    const auto flac = run({"flac", "-8", "-s", "-f", "--force-raw-format", "--endian=little",
                           "--sign=signed", "--channels=1", "--bps=16", "--sample-rate=22050",
                           dir.file("music.raw"), "-o", dir.file("music.flac")});
    ASSERT_EQ(flac.exitCode, 0) << flac.err;
    const auto flacSize = std::filesystem::file_size(dir.file("music.flac"));

    std::vector<uintmax_t> sizes;
    for (int setting = 1; setting <= 5; ++setting) {
        const auto path =
            writeApe(dir.file("music" + std::to_string(setting) + ".ape"), layout, setting, pcm);
        EXPECT_EQ(ffmpegDecodeChecked(path, 16), pcm);
        sizes.push_back(std::filesystem::file_size(path));
    }
    // Each level must produce a strictly smaller file than the one below it. The message reports
    // the level in thousands.
    for (size_t i = 1; i < sizes.size(); ++i)
        EXPECT_LT(sizes[i], sizes[i - 1]) << "level " << (i + 1) * 1000;
    // sizes[1] is setting 2, Normal.
    EXPECT_LT(sizes[1], flacSize);
}

// ---------------------------------------------------------------------------------------

struct Refusal {
    const char* name;
    WaveFormatEx format;
    // The compression setting to request. 0 and 6 lie outside the accepted range of 1 to 5.
    int setting;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ApeRefusedSettings : public ::testing::TestWithParam<Refusal> {};

// Each refused layout or setting must throw at create() with the same message, before any audio is
// written.
TEST_P(ApeRefusedSettings, StartFailsWithTheFixedMessage) {
    TempDir dir;
    outputFormat() = GetParam().format;
    state().config.apecompression = GetParam().setting;
    // The created writer is discarded. Reaching FAIL() means create() accepted a layout or setting
    // it should have refused.
    try {
        outputFormatTable()[kApeIndex].create(dir.file("x.ape"), state().config, outputFormat());
        FAIL() << "no error";
    } catch (const WriterError& e) {
        EXPECT_STREQ(e.what(), "Can not start APE compressor");
    }
}

// 32-bit stereo relabelled as IEEE float, so it differs from the int32 case only in the format
// tag.
WaveFormatEx floatFormat() {
    WaveFormatEx f = waveFormat(Layout{32, 2, 44100});
    f.wFormatTag = kWaveFormatIEEEFloat;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApeRefusedSettings,
    ::testing::Values(Refusal{"float", floatFormat(), 2},
                      Refusal{"int32", waveFormat(Layout{32, 2, 44100}), 2},
                      Refusal{"three_channels", waveFormat(Layout{16, 3, 44100}), 2},
                      Refusal{"setting0", waveFormat(Layout{16, 2, 44100}), 0},
                      Refusal{"setting6", waveFormat(Layout{16, 2, 44100}), 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A path whose folders do not exist must make create() throw, not defer the failure to a later
// write.
TEST(ApeRefusedSettings, MissingFolderFailsToStart) {
    TempDir dir;
    outputFormat() = waveFormat(Layout{16, 2, 44100});
    state().config.apecompression = 2;
    EXPECT_THROW(outputFormatTable()[kApeIndex].create(dir.file("no/such/folder/x.ape"),
                                                       state().config, outputFormat()),
                 WriterError);
}

/// Caps the size of files this process may write, for the lifetime of the object.
class FileSizeLimit {
  public:
    // The current limit is saved before the soft limit is lowered, and the hard limit is left as
    // it was.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // With SIGXFSZ ignored, a write past the limit fails with an error rather than ending the
        // test process.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Both the limit and the previous signal handler are restored. Later tests and files in the
    // same process can then write freely again.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(ApeWriteFailures, AFailedBlockOrFinishIsReportedNotCalledDone) {
    TempDir dir;
    const Layout layout{8, 1, 22050};
    Noise noise;
    // At 8-bit mono one byte is one frame, so this is 100000 frames, more than one 73728-block
    // frame at level 1000.
    std::vector<uint8_t> pcm(100000);
    // This gives values from 8 to 247 that barely compress, so an encoded frame stays far larger
    // than the 16 KiB cap.
    for (auto& b : pcm) b = static_cast<uint8_t>(128 + 120 * noise.next());
    outputFormat() = waveFormat(layout);
    state().config.apecompression = 1;

    {
        // A full frame of noise does not fit under the cap: the block that completes it fails.
        auto writer = outputFormatTable()[kApeIndex].create(dir.file("a.ape"), state().config,
                                                            outputFormat());
        // The cap is set after create(), so only writes from here on are limited.
        FileSizeLimit cap(16 * 1024);
        try {
            // The first 73728 frames complete a frame whose encoded size is over 16 KiB. That
            // write fails inside this call.
            writer->write(pcm.data(), static_cast<int32_t>(pcm.size()));
            FAIL() << "no error";
        } catch (const WriterError& e) {
            EXPECT_STREQ(e.what(), "Can not compress APE data");
        }
        // After a failed write, finish() must fail too rather than report a finished file.
        EXPECT_THROW(writer->finish(), WriterError);
    }
    {
        // Less than a frame is held back until the end, where completing the file fails.
        auto writer = outputFormatTable()[kApeIndex].create(dir.file("b.ape"), state().config,
                                                            outputFormat());
        FileSizeLimit cap(16 * 1024);
        // 40000 frames is less than one frame, so nothing reaches the disk yet and write() returns
        // 0.
        EXPECT_EQ(writer->write(pcm.data(), 40000), 0);
        try {
            // The held-back frame is only encoded and written here, so the size cap makes finish()
            // itself fail.
            writer->finish();
            FAIL() << "no error";
        } catch (const WriterError& e) {
            EXPECT_STREQ(e.what(), "Can not finish APE file");
        }
    }
}

}  // namespace
}  // namespace sonomorph
