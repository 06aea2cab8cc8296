// sonomorph-cli with Windows Media files: the codec enumeration, real files listed and
// converted, protected files refused with their reason, damaged files converted to their
// end, WAV to WMA with the format the settings choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/clikit.h"
#include "support/mutagen.h"
#include "support/testsupport.h"

namespace sonomorph::test {
namespace {

namespace fs = std::filesystem;

// ffprobe's stream and format fields: codec_name, sample_rate, channels, bit_rate,
// duration.
std::map<std::string, std::string> facts(const std::string& path) {
    const auto r = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=codec_name,sample_rate,channels,bit_rate:format=duration", "-of",
                        "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> fields;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

void mustRun(const std::vector<std::string>& argv) {
    const auto r = run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

class WmaCli : public testing::Test {
  protected:
    void SetUp() override { fs::create_directories(home_.file("out")); }
    std::string out(const std::string& name) const { return home_.file("out/" + name); }
    TempDir home_;
};

TEST_F(WmaCli, FormatsShowsTheCodecsAndTheirFormats) {
    const auto r = cli(home_, {"formats"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("wmacodec 0 Windows Media Audio 9 Standard\n"), std::string::npos);
    EXPECT_NE(r.out.find("wmacodec 1 Windows Media Audio 1\n"), std::string::npos);
    EXPECT_NE(r.out.find("wmaformat 0 7 128000 44100 2 16 0 128 kbps, 44 kHz, stereo CBR\n"),
              std::string::npos);
    const std::regex line("wmaformat [01] [0-9]+ [0-9]+ [0-9]+ [12] 16 0 [^\n]+");
    const auto count = std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), line),
                                     std::sregex_iterator());
    EXPECT_EQ(count, 44);
}

TEST_F(WmaCli, RealFilesListAndConvertToWhatFfmpegDecodes) {
    const std::vector<std::string> names{"silence-3.wma", "wma92-lossless.wma", "wma92-voice.wma",
                                         "13 Thirty Dirty Birds.wma", "silence-2.wma"};
    std::vector<std::string> paths, args{"info", "--json"};
    for (const auto& n : names) paths.push_back(testdata("wma/" + n));
    args.insert(args.end(), paths.begin(), paths.end());
    const auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), names.size());
    const auto tags = mutagenRead(paths);
    std::vector<std::string> convertArgs{"convert", "-q", "-f", "wav", "-o", out("")};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto o = info[i];  // a copy: missing keys read as empty
        ASSERT_EQ(o["valid"], "true");
        EXPECT_TRUE(std::regex_match(o["format"], std::regex("\"WMA : [0-9]+Kb/s\"")))
            << o["format"];
        const auto f = facts(paths[i]);
        EXPECT_NEAR(std::stod(o["duration"]), std::stod(f.at("duration")), 1.0);
        EXPECT_EQ(o["channels"], f.at("channels"));
        EXPECT_EQ(o["samplerate"], f.at("sample_rate"));
        auto t = tags[i];
        EXPECT_EQ(o["tag.title"], t["title"]);
        EXPECT_EQ(o["tag.artist"], t["author"]);
        EXPECT_EQ(o["tag.album"], t["wm/albumtitle"]);
        EXPECT_EQ(o["tag.genre"], t["wm/genre"]);
        convertArgs.push_back(paths[i]);
    }
    const auto r = cli(home_, convertArgs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string wav = out(names[i].substr(0, names[i].size() - 4) + ".wav");
        const std::string format =
            info[i].count("bits") && info[i].at("bits") == "24" ? "s24le" : "s16le";
        const auto ours = ffmpegDecode(wav, format);
        const auto theirs = ffmpegDecode(paths[i], format);
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);  // Lossless bit for bit; the others too, same decoder
    }
}

TEST_F(WmaCli, ProtectedFilesAreNamedAndNeverConverted) {
    const std::string drm = testdata("wma/drm.wma");
    const auto info = cli(home_, {"info", drm});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.out.find("valid:       no"), std::string::npos);
    EXPECT_NE(info.out.find("WMA file protected and can not be converted!"), std::string::npos);
    const auto r = cli(home_, {"convert", "-q", "-f", "wav", "-o", out(""), drm});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.err.empty());
    // The reader's own reason reaches the user, not only that the file cannot be read.
    EXPECT_NE(r.err.find("drm.wma: cannot be read: WMA file protected and can not be converted!"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(out("")));
}

// The data ranges of the payloads in the data packets of an ASF file with fixed-size
// packets (as the ffmpeg command writes them), in file order.
std::vector<std::pair<size_t, size_t>> asfPayloads(const std::vector<uint8_t>& b) {
    const auto le = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<size_t>(i));
        return v;
    };
    // A field whose size a two-bit type gives: none, byte, word, dword.
    const auto field = [&](size_t& at, unsigned type) {
        const int bytes = type == 3 ? 4 : static_cast<int>(type);
        const uint64_t v = bytes ? le(at, bytes) : 0;
        at += static_cast<size_t>(bytes);
        return v;
    };
    const size_t header = le(16, 8);
    const uint64_t packets = le(header + 40, 8);
    const size_t packetSize = (le(header + 16, 8) - 50) / packets;
    std::vector<std::pair<size_t, size_t>> payloads;
    for (uint64_t p = 0; p < packets; ++p) {
        size_t at = header + 50 + p * packetSize;
        const size_t end = at + packetSize;
        unsigned flags = b.at(at++);
        if (flags & 0x80) {  // error correction data, then the length type flags
            at += flags & 0x0F;
            flags = b.at(at++);
        }
        const unsigned property = b.at(at++);
        field(at, (flags >> 5) & 3);  // packet length
        field(at, (flags >> 1) & 3);  // sequence
        const uint64_t padding = field(at, (flags >> 3) & 3);
        at += 6;  // send time, duration
        const auto payloadHead = [&] {
            ++at;                            // stream number
            field(at, (property >> 4) & 3);  // media object number
            field(at, (property >> 2) & 3);  // offset into it
            at += field(at, property & 3);   // replicated data
        };
        if (flags & 1) {
            const unsigned multiple = b.at(at++);
            for (unsigned i = 0; i < (multiple & 0x3F); ++i) {
                payloadHead();
                const uint64_t length = field(at, multiple >> 6);
                payloads.emplace_back(at, length);
                at += length;
            }
        } else {
            payloadHead();
            payloads.emplace_back(at, end - padding - at);
        }
    }
    return payloads;
}

// Bad packets scattered through the whole file, more than the decoder's limit of errors
// in a row: each is dropped and the conversion goes on to the end.
TEST_F(WmaCli, ScatteredBadPacketsAreSkippedToTheEnd) {
    const std::string source = home_.file("long.wma");
    mustRun({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=150", "-ac", "2", "-c:a", "wmav2",
             "-b:a", "128k", source});
    auto bytes = readFile(source);
    const auto payloads = asfPayloads(bytes);
    ASSERT_GT(payloads.size(), 3000u);
    size_t damaged = 0;
    for (size_t i = 5; i + 5 < payloads.size(); i += 10, ++damaged) {
        const auto [at, length] = payloads[i];
        std::fill_n(bytes.begin() + static_cast<long>(at), length, 0xFF);
    }
    ASSERT_GT(damaged, 300u);
    const std::string broken = home_.file("scattered.wma");
    writeFile(broken, bytes);

    const auto r = cli(home_, {"convert", "-f", "wav", "-o", out(""), broken});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Done, source damaged\t" + broken), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("scattered.wma: [0-9]+ decoding errors")))
        << r.err;
    // Every packet that decodes is there: as much as the ffmpeg command decodes of it, which
    // is all but the damaged tenth.
    const auto ours = ffmpegDecode(out("scattered.wav"), "s16le");
    const auto theirs = ffmpegDecode(broken, "s16le");
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_NEAR(std::stod(facts(out("scattered.wav")).at("duration")), 135.0, 1.0);
}

TEST_F(WmaCli, WavToWmaUsesTheChosenFormatAndCarriesTags) {
    // 44.1 kHz stereo in, 22 kHz mono out: the format list decides the layout.
    const std::string wav = home_.file("tone.wav");
    mustRun({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
             "sine=frequency=330:sample_rate=44100:duration=2", "-ac", "2", "-metadata",
             "title=Chanson d'été", "-metadata", "artist=Zoë", wav});
    const std::string mp3 = home_.file("tagged.mp3");
    mustRun({"ffmpeg",    "-v",         "error",
             "-nostdin",  "-i",         wav,
             "-c:a",      "libmp3lame", "-id3v2_version",
             "3",         "-metadata",  "title=Chanson d'été",
             "-metadata", "artist=Zoë", "-metadata",
             "album=Été", "-metadata",  "track=3",
             "-metadata", "date=2001",  "-metadata",
             "genre=Pop", mp3});
    const auto r = cli(home_, {"convert", "-q", "-f", "wma", "--set", "wmacodec=0", "--set",
                               "wmaformat=17", "-o", out(""), mp3});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string wma = out("tagged.wma");
    const auto f = facts(wma);
    EXPECT_EQ(f.at("codec_name"), "wmav2");
    EXPECT_EQ(f.at("sample_rate"), "22050");
    EXPECT_EQ(f.at("channels"), "1");
    EXPECT_EQ(f.at("bit_rate"), "24000");
    EXPECT_NEAR(std::stod(f.at("duration")), 2.0, 0.1);
    auto t = mutagenRead({wma})[0];
    EXPECT_EQ(t["title"], "Chanson d'été");
    EXPECT_EQ(t["author"], "Zoë");
    EXPECT_EQ(t["wm/albumtitle"], "Été");
    EXPECT_EQ(t["wm/tracknumber"], "3");
    EXPECT_EQ(t["wm/year"], "2001");
    EXPECT_EQ(t["wm/genre"], "Pop");
}

}  // namespace
}  // namespace sonomorph::test
