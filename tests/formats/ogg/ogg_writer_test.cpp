/*
 * Tests OGGwriter, the Ogg Vorbis encoder, by feeding it 32-bit float samples and checking the
 * file with ffmpeg, ogginfo and oggenc. The output layout lives in a function-static WaveFormatEx
 * and the quality in the shared state() config; setOutput rewrites both, so each test calls it
 * before OGGwriter::create. A writer is built from the path, config and format, fed raw float
 * bytes through write, and completed either by finish or by its destructor. The checks cover
 * length, sound, header facts matching the reference encoder, empty input, error messages and the
 * writer table row.
 */
#include "formats/ogg/ogg_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "formats/output_table.h"
#include "platform/state.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

// The layout the writers of these tests are created with.
WaveFormatEx& outputFormat() {
    // Function-local static, so it persists across tests; only setOutput gives it values.
    static WaveFormatEx format;
    return format;
}

void setOutput(int rate, int channels, int quality) {
    auto& s = state();
    // Reset first so no field from a previous test's layout survives.
    outputFormat() = WaveFormatEx{};
    outputFormat().wFormatTag = kWaveFormatIEEEFloat;
    outputFormat().nChannels = static_cast<uint16_t>(channels);
    outputFormat().nSamplesPerSec = static_cast<uint32_t>(rate);
    outputFormat().wBitsPerSample = 32;
    outputFormat().nBlockAlign = static_cast<uint16_t>(channels * 4);
    // Example: stereo at 44100 Hz gives nBlockAlign 8 and 8 * 44100 = 352800 bytes per second.
    outputFormat().nAvgBytesPerSec = outputFormat().nBlockAlign * static_cast<uint32_t>(rate);
    s.config.oggquality = quality;
}

std::vector<float> decodeFloat(const std::string& path) {
    const auto bytes = test::ffmpegDecode(path, "f32le");
    // A trailing partial float is dropped; memcpy is skipped for empty output, where data() may be
    // null.
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// What ogginfo reads from the identification header: "channels rate nominal-kbps".
std::string streamFacts(const std::string& path) {
    const auto r = test::run({"ogginfo", path});
    std::smatch ch, rate, nominal;
    // If any of the three fields is missing, the whole ogginfo output is returned, so a failed
    // comparison shows what was printed.
    if (!std::regex_search(r.out, ch, std::regex("Channels: ([0-9]+)")) ||
        !std::regex_search(r.out, rate, std::regex("Rate: ([0-9]+)")) ||
        !std::regex_search(r.out, nominal, std::regex("Nominal bitrate: ([0-9.]+) kb/s")))
        return "unreadable: " + r.out;
    return ch[1].str() + " " + rate[1].str() + " " + nominal[1].str();
}

// Signal-to-noise ratio of `decoded` against `source`, in dB.
double snr(const std::vector<float>& source, const std::vector<float>& decoded) {
    double signal = 0, noise = 0;
    // Only the overlap of the two lengths is compared, so a small length difference does not count
    // as noise.
    for (size_t i = 0; i < source.size() && i < decoded.size(); ++i) {
        signal += double(source[i]) * source[i];
        noise += (double(source[i]) - decoded[i]) * (double(source[i]) - decoded[i]);
    }
    // The floor of 1e-12 keeps an exact match from dividing by zero. Example: noise at 1/100 of
    // the signal energy gives 10 * log10(100) = 20 dB.
    return 10 * std::log10(signal / std::max(noise, 1e-12));
}

struct OggCase {
    int quality;
    int channels;
};

class OggEncoding : public testing::TestWithParam<OggCase> {};

TEST_P(OggEncoding, DecodesToTheSourceLengthChannelsAndSound) {
    const auto [quality, channels] = GetParam();
    TempDir dir;
    const int rate = 44100, frames = 44100;
    setOutput(rate, channels, quality);
    const auto source = test::makeTones(channels, frames, rate);
    std::string fileName;
    {
        auto writer = OGGwriter::create(dir.file("tones.wav"), state().config, outputFormat());
        // Taken while the writer is alive; the check further down shows that the .wav extension is
        // replaced by .ogg.
        fileName = writer->getFileName();
        // Uneven blocks, one of them ending inside a frame.
        const auto* bytes = reinterpret_cast<const uint8_t*>(source.data());
        const size_t total = source.size() * 4;
        size_t at = 0;
        // The first piece is a single float, half of a stereo frame; the last asks for `total` and
        // is clipped to what is left by the min.
        for (size_t piece : {size_t{4}, size_t{8192 * 4 + 4}, total}) {
            const size_t n = std::min(piece, total - at);
            writer->write(bytes + at, static_cast<int32_t>(n));
            at += n;
        }
        // The block ends right after finish, which destroys the writer before the file is decoded.
        writer->finish();
    }
    EXPECT_EQ(fileName, dir.file("tones.ogg"));

    const auto decoded = decodeFloat(fileName);
    const double decodedFrames = static_cast<double>(decoded.size()) / channels;
    // Within 1 %, i.e. 441 frames of the 44100 written.
    EXPECT_NEAR(decodedFrames, frames, frames * 0.01);
    // The tones come back on their own channels: the samples reached the encoder intact.
    EXPECT_GT(snr(source, decoded), 10.0) << "quality " << quality;

    // Channels, rate and quality reach the library: the reference encoder, told the same,
    // writes the same identification header facts (the nominal bitrate follows quality).
    test::writeFile(dir.file("tones16.wav"),
                    test::wavFile(test::packPcm(test::makeSamples(16, channels, 4410), 16), 16,
                                  channels, rate));
    // The reference file only supplies header facts, so a short 16-bit source encoded at the same
    // quality is enough.
    const auto ref = test::run({"oggenc", "-Q", "-q", std::to_string(quality), "-o",
                                dir.file("ref.ogg"), dir.file("tones16.wav")});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const auto facts = streamFacts(fileName);
    const std::string layout = std::to_string(channels) + " " + std::to_string(rate) + " ";
    // The facts must start with this test's channels and rate, followed by the nominal bitrate.
    EXPECT_EQ(facts.rfind(layout, 0), 0u) << facts;
    EXPECT_EQ(facts, streamFacts(dir.file("ref.ogg")));
}

INSTANTIATE_TEST_SUITE_P(QualitiesAndChannels, OggEncoding,
                         testing::Values(OggCase{0, 1}, OggCase{0, 2}, OggCase{5, 1}, OggCase{5, 2},
                                         OggCase{10, 1}, OggCase{10, 2}),
                         [](const auto& info) {
                             return "q" + std::to_string(info.param.quality) + "_" +
                                    std::to_string(info.param.channels) + "ch";
                         });

TEST(OggWriter, NoSamplesStillGiveACompleteStream) {
    TempDir dir;
    setOutput(22050, 2, 5);
    // finish is called with no samples written at all.
    OGGwriter::create(dir.file("empty.ogg"), state().config, outputFormat())->finish();
    // As with the reference encoder, the stream ends with libvorbis's empty final packet.
    const auto info = test::run({"ogginfo", dir.file("empty.ogg")});
    EXPECT_NE(info.out.find("Logical stream 1 ended"), std::string::npos) << info.out;
    EXPECT_TRUE(decodeFloat(dir.file("empty.ogg")).empty());
}

TEST(OggWriter, DestructionAloneCompletesTheFile) {
    TempDir dir;
    setOutput(48000, 1, 3);
    const auto source = test::makeTones(1, 24000, 48000);
    {
        auto writer = OGGwriter::create(dir.file("cut.ogg"), state().config, outputFormat());
        // No finish call: the writer leaving scope has to end the stream.
        writer->write(reinterpret_cast<const uint8_t*>(source.data()),
                      static_cast<int32_t>(source.size() * 4));
    }
    EXPECT_NE(test::run({"ogginfo", dir.file("cut.ogg")}).out.find("Logical stream 1 ended"),
              std::string::npos);
    // Within 1 % of the 24000 mono samples written, i.e. 240.
    EXPECT_NEAR(static_cast<double>(decodeFloat(dir.file("cut.ogg")).size()), 24000, 240);
}

TEST(OggWriter, ReportsFilesAndSettingsItCannotUse) {
    TempDir dir;
    setOutput(44100, 2, 5);
    try {
        OGGwriter::create(dir.file("no/such/folder/out.ogg"), state().config, outputFormat());
        ADD_FAILURE() << "no error for a file that cannot be created";
    } catch (const WriterError& e) {
        // The message text is part of what callers see, so it is compared exactly.
        EXPECT_STREQ(e.what(), "Can not create output file");
    }
    setOutput(384000, 2, 5);  // beyond every rate the Vorbis encoder has a setup for
    try {
        OGGwriter::create(dir.file("fast.ogg"), state().config, outputFormat());
        ADD_FAILURE() << "no error for a rate the encoder refuses";
    } catch (const WriterError& e) {
        EXPECT_STREQ(e.what(), "Can not initialize Vorbis encoder");
    }
}

TEST(OggWriter, IsTheWriterTableRowForOggVorbis) {
    const auto& row = outputFormatTable()[kFormatOGG];
    EXPECT_EQ(row.className, "OGGwriter");
    TempDir dir;
    setOutput(44100, 1, 5);
    // A dot in the folder name must not be taken for the file's extension.
    std::filesystem::create_directory(dir.file("a.b"));
    // "song" has no extension of its own, so ".ogg" is appended to it.
    EXPECT_EQ(row.create(dir.file("a.b/song"), state().config, outputFormat())->getFileName(),
              dir.file("a.b/song.ogg"));
}

}  // namespace
}  // namespace sonomorph
