/*
 * Drives AACwriter with generated PCM, handed over in uneven pieces, and checks the resulting M4A
 * with ffprobe, ffmpeg and mutagen: codec, rate, channels, a clean decode, the exact length stated
 * by the container, and the gapless "smpb" item. A parameter table covers bitrate indices, sample
 * rates and channel counts. Further tests check the bitrateOf table, the constructor's refusals,
 * and a file shorter than one AAC frame that only the destructor completes.
 */
#include "formats/aac/m4a_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mp4media.h"
#include "support/pcmgen.h"

namespace sonomorph {
namespace {

using namespace test;

WaveFormatEx pcm16(uint32_t rate, uint16_t channels) { return test::pcmFormat(rate, channels); }

// Hands the PCM over in uneven pieces of whole frames, as the job's blocks come.
void writeInPieces(Twriter& writer, const std::vector<uint8_t>& pcm, int blockAlign) {
    // Piece sizes in frames, cycled in this order. Multiplying by blockAlign keeps every write a
    // whole number of frames, and the last piece is clipped to what remains. With blockAlign 4,
    // the first two writes are 4 and 3108 bytes.
    const size_t pieces[] = {1, 777, 4093, 100000};
    size_t at = 0;
    for (int i = 0; at < pcm.size(); ++i) {
        const size_t bytes =
            std::min(pcm.size() - at, pieces[i % 4] * static_cast<size_t>(blockAlign));
        writer.write(pcm.data() + at, static_cast<int32_t>(bytes));
        at += bytes;
    }
}

struct AACCase {
    int bitrateIndex;
    int rate;
    int channels;
};

class WritesM4A : public testing::TestWithParam<AACCase> {};

TEST_P(WritesM4A, OtherToolsReadItWithTheSourceLength) {
    const auto& c = GetParam();
    TempDir dir;
    // At 44100 Hz this is 88533 frames, about 86.5 AAC frames of 1024 samples.
    const int frames = c.rate * 2 + 333;  // not a whole number of AAC frames
    const auto pcm = asBytes(makeSignal(c.rate, c.channels, frames));
    TConfig config;
    config.aacbitrate = c.bitrateIndex;
    std::string name;
    {
        // The writer is asked for out.wav and is expected to name its file out.m4a. The scope
        // makes the destructor run after finish.
        AACwriter writer(dir.file("out.wav"), config, pcm16(c.rate, c.channels));
        name = writer.getFileName();
        EXPECT_EQ(name, dir.file("out.m4a"));
        // Two bytes per sample for each channel.
        writeInPieces(writer, pcm, c.channels * 2);
        writer.finish();
    }
    const Probe p = probeFile(name, {.decode = true});
    EXPECT_EQ(p.facts.at("stream.codec_name"), "aac");
    EXPECT_EQ(p.facts.at("stream.sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(p.facts.at("stream.channels"), std::to_string(c.channels));
    EXPECT_TRUE(p.decodedCleanly) << p.errors;
    // The container states the exact length (edit list); this system's ffmpeg still
    // decodes the last frame whole, so its count is the length rounded up to a frame.
    const auto exact = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=duration_ts", "-of", "csv=p=0", name});
    // duration_ts from the container must equal the source frame count exactly, even though the
    // decode below is rounded up to a whole frame.
    EXPECT_EQ(std::stoll(exact.out), frames);
    EXPECT_GE(p.decodedSamples, frames);
    EXPECT_LT(p.decodedSamples, frames + 1024);
    const auto check = run({"ffmpeg", "-v", "error", "-nostdin", "-i", name, "-f", "null", "-"});
    EXPECT_EQ(check.exitCode, 0);
    // A full decode to the null muxer must exit 0 and print nothing on stderr.
    EXPECT_EQ(check.err, "");

    // The gapless item names the delay, the padding and the length.
    const auto smpb = mutagenReadMp4(name).at("smpb");
    // Padding is the encoded length, meaning the 1024-sample delay plus the source rounded up to
    // whole 1024-sample frames, minus the delay and the source. For 88533 frames: 89557 samples
    // round up to 90112, and the padding is 555.
    const int64_t padding = (frames + 1024 + 1023) / 1024 * 1024 - 1024 - frames;
    char expected[64];
    // Delay 1024 written as 00000400, then the padding in 8 hex digits and the length in 16. Only
    // this prefix of the item is compared.
    std::snprintf(expected, sizeof expected, " 00000000 00000400 %08llX %016llX",
                  static_cast<unsigned long long>(padding),
                  static_cast<unsigned long long>(frames));
    EXPECT_EQ(smpb.substr(0, std::string(expected).size()), expected) << smpb;
}

INSTANTIATE_TEST_SUITE_P(
    BitratesRatesChannels, WritesM4A,
    testing::Values(AACCase{0, 44100, 2}, AACCase{4, 44100, 1}, AACCase{12, 48000, 2},
                    AACCase{4, 48000, 1}, AACCase{0, 48000, 1}, AACCase{12, 44100, 2},
                    AACCase{14, 8000, 1}, AACCase{6, 22050, 2}),
    [](const auto& info) {
        // Names the test by rate in kbit/s, for example 128k_44100_2ch for index 4.
        return std::to_string(AACwriter::bitrateOf(info.param.bitrateIndex) / 1000) + "k_" +
               std::to_string(info.param.rate) + "_" + std::to_string(info.param.channels) + "ch";
    });

TEST(AACwriter, BitrateTableAndRefusals) {
    EXPECT_EQ(AACwriter::bitrateOf(4), 128000);
    EXPECT_EQ(AACwriter::bitrateOf(11), 44000);
    // An index past the table gives 0 instead of throwing.
    EXPECT_EQ(AACwriter::bitrateOf(15), 0);
    TempDir dir;
    TConfig config;
    // Every refusal here throws WriterError from the constructor itself: an unsupported rate, too
    // many channels, a bitrate index out of range, and an unwritable folder.
    EXPECT_THROW(AACwriter(dir.file("a"), config, pcm16(96000, 2)), WriterError);
    // Eight channels at most (AAC has no layout beyond 7.1).
    EXPECT_THROW(AACwriter(dir.file("b"), config, pcm16(44100, 9)), WriterError);
    config.aacbitrate = 20;
    EXPECT_THROW(AACwriter(dir.file("c"), config, pcm16(44100, 2)), WriterError);
    config.aacbitrate = 4;
    EXPECT_THROW(AACwriter(dir.file("no/such/folder/d"), config, pcm16(44100, 2)), WriterError);
}

TEST(AACwriter, OutputShorterThanOneFrame) {
    TempDir dir;
    TConfig config;
    const auto pcm = asBytes(makeSignal(44100, 2, 300));
    std::string name;
    {
        AACwriter writer(dir.file("short"), config, pcm16(44100, 2));
        // 300 frames are less than one 1024-sample frame, and write is expected to return 0. No
        // finish call follows.
        EXPECT_EQ(writer.write(pcm.data(), static_cast<int32_t>(pcm.size())), 0);
        name = writer.getFileName();
    }  // destruction alone completes the file
    const auto exact = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=duration_ts", "-of", "csv=p=0", name});
    // The stated length is still exactly the 300 source frames.
    EXPECT_EQ(std::stoll(exact.out), 300);
}

}  // namespace
}  // namespace sonomorph
