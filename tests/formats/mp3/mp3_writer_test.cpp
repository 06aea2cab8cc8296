#include "formats/mp3/mp3_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "formats/output_table.h"
#include "platform/state.h"
#include "support/media.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

// The layout the writers of these tests are created with.
WaveFormatEx& outputFormat() {
    static WaveFormatEx format;
    return format;
}

WaveFormatEx pcm16(uint32_t rate, uint16_t channels) { return test::pcmFormat(rate, channels); }

/// Feeds the signal in uneven blocks, as a converter would hand them on, and completes
/// the file.
void encode(MP3writer& writer, const std::vector<uint8_t>& bytes, int blockAlign) {
    size_t at = 0;
    const size_t blocks[] = {4097, 70001, 333};
    for (size_t i = 0; at < bytes.size(); ++i) {
        size_t n = blocks[i % 3] * static_cast<size_t>(blockAlign);
        n = std::min(n, bytes.size() - at);
        writer.write(bytes.data() + at, static_cast<int32_t>(n));
        at += n;
    }
    writer.finish();
}

/// The kind of info frame at the start of the file: "Xing" (VBR) or "Info" (CBR), whose
/// identifier lies in the side-information gap after the header of the first frame, or
/// "none" when the first frame is already audio.
std::string infoFrameKind(const std::vector<uint8_t>& file, size_t firstAudioFrame) {
    const size_t end = std::min(firstAudioFrame, file.size());
    if (end < 4) return "none";
    if (file[0] != 0xFF) return "no frame at start";
    const std::string head(file.begin(), file.begin() + static_cast<long>(end));
    for (const char* kind : {"Xing", "Info"})
        if (const auto at = head.find(kind); at != std::string::npos && at <= 40) return kind;
    return "unknown first frame";
}

struct Encoding {
    int bitrateIndex;
    bool vbr;
    int rate;
    int channels;
};

std::ostream& operator<<(std::ostream& os, const Encoding& e) {
    return os << kMP3Bitrates[static_cast<size_t>(e.bitrateIndex)] << (e.vbr ? "_vbr_" : "_cbr_")
              << e.rate << "_" << (e.channels == 1 ? "mono" : "stereo");
}

// Every bitrate index in CBR and in VBR; the rates 8000 to 48000 Hz go round the rows
// so that each rate meets mono and stereo, CBR and VBR.
std::vector<Encoding> everyBitrate() {
    constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    std::vector<Encoding> rows;
    for (int index = 0; index < static_cast<int>(kMP3Bitrates.size()); ++index) {
        for (const bool vbr : {false, true}) {
            const int k = 2 * index + (vbr ? 1 : 0);
            rows.push_back({index, vbr, kRates[k % 9], (k / 9) % 2 == 0 ? 2 : 1});
        }
    }
    return rows;
}

class Mp3Encoding : public ::testing::TestWithParam<Encoding> {};

// Checked against the lame command given the same settings (its choice of output rate
// and legal bitrate is the encoder's own) and against ffprobe/ffmpeg readings.
TEST_P(Mp3Encoding, MatchesTheLameCommandAndDecodesToTheSourceLength) {
    const Encoding& e = GetParam();
    TempDir dir;
    const int frames = e.rate * 6 / 10;
    const auto bytes = test::asBytes(test::makeSignal(e.rate, e.channels, frames));
    const std::string raw = dir.file("source.raw");
    test::writeFile(raw, bytes);

    TConfig config;
    config.mp3bitrate = e.bitrateIndex;
    config.mp3vbr = e.vbr;
    const std::string ours = dir.file("ours.mp3");
    {
        MP3writer writer(dir.file("ours.wav"), config, pcm16(e.rate, e.channels));
        EXPECT_EQ(writer.getFileName(), ours);
        encode(writer, bytes, 2 * e.channels);
    }

    const int bitrate = kMP3Bitrates[static_cast<size_t>(e.bitrateIndex)];
    const std::string theirs = dir.file("theirs.mp3");
    std::vector<std::string> options{"-o"};
    if (e.vbr)
        options.insert(options.end(), {"-V", "4", "-b", std::to_string(bitrate), "-B", "320"});
    else
        options.insert(options.end(), {"-b", std::to_string(bitrate), "--cbr"});
    test::mustRun(test::lameRawCommand(e.rate, e.channels, options, raw, theirs, "s"));

    // Same encoder, same settings: the audio frames after the info frame are identical,
    // so rate, channels, bitrate and frame headers are LAME's choice for these settings.
    const test::Probe probed = test::probeFile(ours, {.packets = true, .decode = true});
    auto facts = probed.facts;
    const auto& positions = probed.packetPositions;
    const auto ourFile = test::readFile(ours);
    const auto theirFile = test::readFile(theirs);
    ASSERT_FALSE(positions.empty());
    const auto audioStart = static_cast<long>(positions.front());
    ASSERT_LE(positions.front(), std::min(ourFile.size(), theirFile.size()));
    EXPECT_TRUE(std::equal(ourFile.begin() + audioStart, ourFile.end(),
                           theirFile.begin() + audioStart, theirFile.end()))
        << "audio frames differ from the lame command's";

    const int outRate = std::stoi(facts["stream.sample_rate"]);
    EXPECT_EQ(facts["stream.codec_name"], "mp3");
    EXPECT_EQ(std::stoi(facts["stream.channels"]), e.channels);
    if (!e.vbr && outRate >= 32000) {
        // MPEG-1 rates take every bitrate of the list as it stands (16 kbit/s makes LAME
        // pick a lower rate).
        EXPECT_EQ(std::stoi(facts["stream.bit_rate"]), bitrate * 1000);
    }

    // The info frame is there wherever LAME can write one: always for VBR; for CBR the
    // frame has the stream's own bitrate, and at the lowest bitrates such a frame is
    // too small to hold it (the lame command then writes none either).
    const std::string kind = infoFrameKind(ourFile, positions.front());
    EXPECT_EQ(kind, infoFrameKind(theirFile, positions.front()));
    EXPECT_EQ(kind, e.vbr ? "Xing" : kind == "none" ? "none" : "Info");
    const bool tagged = kind != "none";

    const int samplesPerFrame = outRate >= 32000 ? 1152 : 576;
    const double expected = static_cast<double>(frames) * outRate / e.rate;  // at the output rate
    // The info frame's count covers the encoder delay (576), the decoder delay (529) and
    // the padding to a whole frame: at most three frames beyond the source.
    const double probedFrames = std::stod(facts["format.duration"]) * outRate;
    EXPECT_GE(probedFrames, expected - samplesPerFrame);
    EXPECT_LE(probedFrames, expected + 3.0 * samplesPerFrame);

    // With the info frame, decoding is gapless: the source length within a frame.
    // Without it the delay and padding stay in.
    EXPECT_TRUE(probed.decodedCleanly) << probed.errors;
    const auto decodedFrames = static_cast<double>(probed.decodedSamples);
    EXPECT_GE(decodedFrames, expected - samplesPerFrame);
    EXPECT_LE(decodedFrames, expected + (tagged ? 1 : 3) * samplesPerFrame);
}

INSTANTIATE_TEST_SUITE_P(EveryBitrate, Mp3Encoding, ::testing::ValuesIn(everyBitrate()),
                         [](const auto& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

struct HeaderFlags {
    const char* name;
    int mp3mode;
    int channels;
    bool privateBit, original, copyright, crc;
    int modeBits;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
};

std::ostream& operator<<(std::ostream& os, const HeaderFlags& h) { return os << h.name; }

class Mp3HeaderFlags : public ::testing::TestWithParam<HeaderFlags> {};

// The settings reach every audio frame header: protection bit (0 = CRC follows),
// private bit, channel mode, copyright and original bits.
TEST_P(Mp3HeaderFlags, ReachEveryFrameHeader) {
    const HeaderFlags& h = GetParam();
    TempDir dir;
    TConfig config;
    config.mp3mode = h.mp3mode;
    config.mp3private = h.privateBit;
    config.mp3original = h.original;
    config.mp3copyright = h.copyright;
    config.mp3crc = h.crc;
    const std::string path = dir.file("flags.mp3");
    {
        MP3writer writer(path, config, pcm16(44100, h.channels));
        encode(writer, test::asBytes(test::makeSignal(44100, h.channels, 22050)), 2 * h.channels);
    }
    const auto file = test::readFile(path);
    // With CRC on, every checksum must be right: decoding stops at the first wrong one.
    const test::Probe probed = test::probeFile(path, {.packets = true, .strictCrc = true});
    EXPECT_TRUE(probed.decodedCleanly) << probed.errors;
    ASSERT_GT(probed.packetPositions.size(), 10u);
    for (const size_t at : probed.packetPositions) {
        ASSERT_LE(at + 4, file.size());
        SCOPED_TRACE("frame at " + std::to_string(at));
        ASSERT_EQ(file[at], 0xFF);
        EXPECT_EQ(file[at + 1] & 0x01, h.crc ? 0 : 1);
        EXPECT_EQ(file[at + 2] & 0x01, h.privateBit ? 1 : 0);
        EXPECT_EQ(file[at + 3] >> 6, h.modeBits);
        EXPECT_EQ((file[at + 3] >> 3) & 0x01, h.copyright ? 1 : 0);
        EXPECT_EQ((file[at + 3] >> 2) & 0x01, h.original ? 1 : 0);
        if (testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Mp3HeaderFlags,
    ::testing::Values(HeaderFlags{"plain_stereo", 1, 2, false, false, false, false, 0},
                      HeaderFlags{"same_as_source_stereo", 0, 2, false, false, false, false, 0},
                      HeaderFlags{"joint_stereo", 2, 2, false, false, false, false, 1},
                      HeaderFlags{"dual_channel", 3, 2, false, false, false, false, 2},
                      HeaderFlags{"mono", 0, 1, false, false, false, false, 3},
                      HeaderFlags{"crc", 1, 2, false, false, false, true, 0},
                      HeaderFlags{"private", 1, 2, true, false, false, false, 0},
                      HeaderFlags{"original", 1, 2, false, true, false, false, 0},
                      HeaderFlags{"copyright", 4, 1, false, false, true, false, 3},
                      HeaderFlags{"all_flags_joint", 2, 2, true, true, true, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mp3Writer, TableRowBuildsFromTheProcessSettings) {
    TempDir dir;
    state().config = TConfig{};
    state().config.mp3bitrate = 9;  // 64 kbit/s
    outputFormat() = pcm16(22050, 1);
    const auto& row = outputFormatTable()[kFormatMP3];
    EXPECT_EQ(row.className, "MP3writer");
    const std::string expected = dir.file("song.mp3");
    {
        auto writer = row.create(dir.file("song.flac"), state().config, outputFormat());
        EXPECT_EQ(writer->getFileName(), expected);
        const auto bytes = test::asBytes(test::makeSignal(22050, 1, 11025));
        writer->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    auto facts = test::probe(expected);
    EXPECT_EQ(facts["stream.sample_rate"], "22050");
    EXPECT_EQ(facts["stream.channels"], "1");
    EXPECT_EQ(facts["stream.bit_rate"], "64000");
}

// Nothing written: the file holds what the lame command makes of an empty input, the
// info frame and the flushed frame.
TEST(Mp3Writer, WithoutDataMakesWhatTheLameCommandMakesOfNothing) {
    TempDir dir;
    const std::string path = dir.file("empty.mp3");
    { MP3writer writer(path, TConfig{}, pcm16(44100, 2)); }
    const std::string raw = dir.file("empty.raw");
    test::writeFile(raw, std::vector<uint8_t>{});
    const std::string theirs = dir.file("theirs.mp3");
    test::mustRun({"lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed",
                   "--little-endian", "-m", "s", "-o", "-b", "128", "--cbr", raw, theirs});
    const auto ours = test::readFile(path);
    const auto expected = test::readFile(theirs);
    ASSERT_EQ(ours.size(), expected.size());
    ASSERT_GE(ours.size(), 8u);
    // The frame after the info frame starts where the header bytes repeat.
    const auto second = std::search(ours.begin() + 4, ours.end(), ours.begin(), ours.begin() + 3);
    ASSERT_NE(second, ours.end());
    EXPECT_EQ(infoFrameKind(ours, static_cast<size_t>(second - ours.begin())), "Info");
    EXPECT_TRUE(std::equal(second, ours.end(), expected.begin() + (second - ours.begin())));
}

// The largest block the job hands on (2 MiB) goes through in pieces.
TEST(Mp3Writer, LargestBlockIsEncodedWhole) {
    TempDir dir;
    const std::string path = dir.file("large.mp3");
    const int frames = 2 * 1024 * 1024 / 4;
    const auto bytes = test::asBytes(test::makeSignal(48000, 2, frames));
    {
        MP3writer writer(path, TConfig{}, pcm16(48000, 2));
        EXPECT_GT(writer.write(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        writer.finish();
    }
    const test::Probe probed = test::probeFile(path, {.decode = true});
    EXPECT_NEAR(static_cast<double>(probed.decodedSamples), frames, 1152);
}

TEST(Mp3Writer, FailuresCarryTheFixedMessages) {
    TempDir dir;
    const auto message = [](auto&& make) -> std::string {
        try {
            make();
        } catch (const WriterError& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(
        message([&] { MP3writer(dir.file("no/such/folder/x.mp3"), TConfig{}, pcm16(44100, 2)); }),
        "Can not create output file");
    WaveFormatEx eightBit = pcm16(44100, 2);
    eightBit.wBitsPerSample = 8;
    EXPECT_EQ(message([&] { MP3writer(dir.file("a.mp3"), TConfig{}, eightBit); }),
              "Error opening encoding stream");
    EXPECT_EQ(message([&] { MP3writer(dir.file("b.mp3"), TConfig{}, pcm16(44100, 6)); }),
              "Error opening encoding stream");
}

// A full disk is reported, by Write or at the latest when the file is completed, rather
// than leaving a truncated file that looks finished.
TEST(Mp3Writer, FullDiskIsReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    std::filesystem::create_symlink("/dev/full", dir.file("full.mp3"));
    const auto bytes = test::asBytes(test::makeSignal(44100, 2, 44100));
    std::string error = "no error";
    try {
        MP3writer writer(dir.file("full.mp3"), TConfig{}, pcm16(44100, 2));
        writer.write(bytes.data(), static_cast<int32_t>(bytes.size()));
        writer.finish();
    } catch (const WriterError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Data write error");
}

}  // namespace
}  // namespace sonomorph
