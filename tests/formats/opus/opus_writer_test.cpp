#include "formats/opus/opus_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/media.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using namespace test;

WaveFormatEx floatFormat(uint32_t rate, uint16_t channels) {
    WaveFormatEx f;
    f.wFormatTag = kWaveFormatIEEEFloat;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<uint16_t>(channels * 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

std::vector<uint8_t> floatBytes(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> bytes(pcm.size() * 4);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const float v = pcm[i] / 32768.0f;
        std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
    return bytes;
}

// Writes `frames` of the test signal at 48 kHz in uneven whole-frame pieces and completes
// the file; returns its name.
std::string writeOpus(const std::string& path, const TConfig& config, int channels, int frames) {
    const auto pcm = floatBytes(makeSignal(48000, channels, frames));
    OPUSwriter writer(path, config, floatFormat(48000, static_cast<uint16_t>(channels)));
    const size_t pieces[] = {1, 959, 4093, 100000};
    const size_t frameBytes = static_cast<size_t>(channels) * 4;
    for (size_t at = 0, i = 0; at < pcm.size(); ++i) {
        const size_t bytes = std::min(pcm.size() - at, pieces[i % 4] * frameBytes);
        writer.write(pcm.data() + at, static_cast<int32_t>(bytes));
        at += bytes;
    }
    writer.finish();
    return writer.getFileName();
}

// What opusinfo says of a file: whether it found it valid, and the pre-skip it read.
struct OpusInfo {
    bool valid = false;
    int preSkip = -1;
    std::string text;
};

OpusInfo opusinfo(const std::string& path) {
    const auto r = run({"opusinfo", path});
    OpusInfo info;
    info.text = r.out + r.err;
    info.valid = r.exitCode == 0 && info.text.find("WARNING") == std::string::npos &&
                 info.text.find("ERROR") == std::string::npos;
    std::smatch m;
    if (std::regex_search(info.text, m, std::regex("Pre-skip: ([0-9]+)")))
        info.preSkip = std::stoi(m[1].str());
    return info;
}

// Each audio packet's size and its TOC byte's configuration (0-11 SILK, 12-15 hybrid,
// 16-31 CELT), as ffprobe dumps them.
struct Packets {
    std::vector<int> sizes;
    std::vector<int> configs;
};

Packets packetsOf(const std::string& path) {
    const auto r = run(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_packets", "-show_data", path});
    Packets p;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("size=", 0) == 0) p.sizes.push_back(std::stoi(line.substr(5)));
        if (line.rfind("00000000: ", 0) == 0)
            p.configs.push_back(std::stoi(line.substr(10, 2), nullptr, 16) >> 3);
    }
    return p;
}

int64_t decodedFrames(const std::string& path, int channels) {
    return static_cast<int64_t>(ffmpegDecode(path, "f32le").size()) / (4 * channels);
}

struct LengthCase {
    int channels;
    int frames;
};

class OpusWriterLength : public testing::TestWithParam<LengthCase> {};

// Pre-skip and the last granule position trim the decode to exactly what was written,
// whatever the length.
TEST_P(OpusWriterLength, OpusinfoAcceptsItAndItDecodesToTheSamplesWritten) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string name = writeOpus(dir.file("out.wav"), TConfig{}, c.channels, c.frames);
    EXPECT_EQ(name, dir.file("out.opus"));
    const OpusInfo info = opusinfo(name);
    EXPECT_TRUE(info.valid) << info.text;
    EXPECT_EQ(info.preSkip, 312);
    EXPECT_EQ(decodedFrames(name, c.channels), c.frames);
    EXPECT_EQ(probe(name).at("stream.channels"), std::to_string(c.channels));
}

INSTANTIATE_TEST_SUITE_P(Lengths, OpusWriterLength,
                         testing::Values(LengthCase{2, 48000 * 2 + 333}, LengthCase{1, 96000},
                                         LengthCase{2, 700}, LengthCase{1, 1}),
                         [](const auto& info) {
                             return std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(info.param.frames);
                         });

TEST(OPUSwriter, NothingWrittenStillGivesACompleteStream) {
    TempDir dir;
    std::string name;
    {
        OPUSwriter writer(dir.file("empty"), TConfig{}, floatFormat(48000, 2));
        name = writer.getFileName();
    }  // destruction alone completes the file
    const OpusInfo info = opusinfo(name);
    EXPECT_TRUE(info.valid) << info.text;
    EXPECT_EQ(decodedFrames(name, 2), 0);
    const auto r = run({"ffmpeg", "-v", "error", "-nostdin", "-i", name, "-f", "null", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(OPUSwriter, BitrateIsPerStereoPairAndRefusesWhatOpusCannotTake) {
    EXPECT_EQ(OPUSwriter::bitrateOf(128, 2), 128000);
    EXPECT_EQ(OPUSwriter::bitrateOf(128, 1), 64000);
    EXPECT_EQ(OPUSwriter::bitrateOf(6, 1), 6000);
    EXPECT_EQ(OPUSwriter::bitrateOf(510, 2), 510000);
    TempDir dir;
    const TConfig config;
    EXPECT_THROW(OPUSwriter(dir.file("a"), config, floatFormat(44100, 2)), WriterError);
    // Mapping family 1 ends at eight channels.
    EXPECT_THROW(OPUSwriter(dir.file("b"), config, floatFormat(48000, 9)), WriterError);
    WaveFormatEx integer = floatFormat(48000, 2);
    integer.wFormatTag = kWaveFormatPCM;
    EXPECT_THROW(OPUSwriter(dir.file("c"), config, integer), WriterError);
    for (auto field : {&TConfig::opusmode, &TConfig::opusapplication, &TConfig::opuscomplexity}) {
        TConfig bad;
        bad.*field = 11;
        EXPECT_THROW(OPUSwriter(dir.file("d"), bad, floatFormat(48000, 2)), WriterError);
    }
    try {
        OPUSwriter(dir.file("no/such/folder/e"), config, floatFormat(48000, 2));
        ADD_FAILURE() << "an output in a missing folder was created";
    } catch (const WriterError& e) {
        EXPECT_STREQ(e.what(), "Can not create output file");
    }
}

// Each setting shows in the stream: CBR packets all of one size that the bitrate names,
// VBR ones of many, the average near the bitrate asked for, complexity in the bytes, the
// application in the packets' coding modes and in the look-ahead.
TEST(OPUSwriter, EachSettingChangesTheStreamAsItShould) {
    TempDir dir;
    struct Row {
        std::string name;
        int channels;
        int32_t bitrate, mode, complexity, application;
    };
    const std::vector<Row> rows{
        {"cbr_stereo", 2, 128, kOpusCBR, 10, kOpusAudio},
        {"cbr_mono", 1, 96, kOpusCBR, 10, kOpusAudio},
        {"cbr_low_complexity", 2, 128, kOpusCBR, 0, kOpusAudio},
        {"vbr", 2, 128, kOpusVBR, 10, kOpusAudio},
        {"cvbr", 2, 64, kOpusConstrainedVBR, 10, kOpusAudio},
        {"audio_20k", 1, 40, kOpusVBR, 10, kOpusAudio},
        {"voip_20k", 1, 40, kOpusVBR, 10, kOpusVoip},
        {"lowdelay", 2, 128, kOpusVBR, 10, kOpusLowDelay},
    };
    const int frames = 48000 * 3;
    std::map<std::string, Packets> packets;
    std::map<std::string, std::string> names;
    for (const auto& row : rows) {
        TConfig config;
        config.opusbitrate = row.bitrate;
        config.opusmode = row.mode;
        config.opuscomplexity = row.complexity;
        config.opusapplication = row.application;
        names[row.name] = writeOpus(dir.file(row.name), config, row.channels, frames);
        packets[row.name] = packetsOf(names[row.name]);
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(opusinfo(names[row.name]).valid);
        EXPECT_EQ(decodedFrames(names[row.name], row.channels), frames);
        ASSERT_FALSE(packets[row.name].sizes.empty());
        ASSERT_EQ(packets[row.name].sizes.size(), packets[row.name].configs.size());
    }
    auto distinct = [&](const std::string& name) {
        const auto& s = packets[name].sizes;
        return std::set<int>(s.begin(), s.end()).size();
    };
    auto kbps = [&](const std::string& name) {
        const auto& s = packets[name].sizes;
        double bytes = 0;
        for (int size : s) bytes += size;
        return bytes * 8 / (s.size() * 0.020) / 1000;  // 20 ms packets
    };
    // CBR: 20 ms at 128 kbit/s is 320 bytes; mono gets half of the stereo figure.
    EXPECT_EQ(distinct("cbr_stereo"), 1u);
    EXPECT_EQ(packets["cbr_stereo"].sizes.front(), 320);
    EXPECT_EQ(distinct("cbr_mono"), 1u);
    EXPECT_EQ(packets["cbr_mono"].sizes.front(), 120);  // 48 kbit/s
    EXPECT_GT(distinct("vbr"), 10u);
    EXPECT_GT(distinct("cvbr"), 3u);
    EXPECT_NEAR(kbps("vbr"), 128, 40);
    EXPECT_NEAR(kbps("cvbr"), 64, 8);
    // Complexity changes the coding, not the CBR frame size.
    EXPECT_EQ(packets["cbr_low_complexity"].sizes, packets["cbr_stereo"].sizes);
    EXPECT_NE(readFile(names["cbr_low_complexity"]), readFile(names["cbr_stereo"]));
    // At 20 kbit/s speech mode keeps SILK in every packet; music mode goes to CELT.
    auto celtPackets = [&](const std::string& name) {
        const auto& c = packets[name].configs;
        return std::count_if(c.begin(), c.end(), [](int config) { return config >= 16; });
    };
    EXPECT_EQ(celtPackets("voip_20k"), 0);
    EXPECT_GT(celtPackets("audio_20k"), 0);
    // Low delay: CELT only, and the smallest look-ahead.
    EXPECT_EQ(celtPackets("lowdelay"), static_cast<long>(packets["lowdelay"].configs.size()));
    EXPECT_EQ(opusinfo(names["lowdelay"]).preSkip, 120);
}

}  // namespace
}  // namespace sonomorph
