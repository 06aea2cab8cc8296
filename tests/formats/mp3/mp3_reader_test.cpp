#include "formats/mp3/mp3_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "formats/reader_table.h"
#include "support/media.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

/// The library as the manager starts it, for tests that build readers themselves.
class Mp3Reader : public ::testing::Test {
  protected:
    void SetUp() override { manager_.registerReaders(); }
    TDecManager manager_;
};

struct Pumped {
    std::vector<uint8_t> pcm;
    std::vector<int32_t> progress;
    bool ended = false;
};

/// Reads a reader to its end the way the conversion job does.
Pumped pump(TDecoder& reader) {
    Pumped out;
    for (int calls = 0; calls < 100000; ++calls) {
        const uint8_t* block = nullptr;
        int32_t size = -1;
        if (reader.readBlock(block, size) != 0) {
            out.ended = true;
            EXPECT_EQ(size, 0);
            break;
        }
        EXPECT_GE(size, 0);
        EXPECT_LE(size, 32768);
        if (size > 0) out.pcm.insert(out.pcm.end(), block, block + size);
        out.progress.push_back(reader.getProgress());
    }
    return out;
}

struct MadeFile {
    const char* name;
    int rate;
    int channels;
    double seconds;  // kept away from half seconds so rounding cannot hide in the oracle
    std::vector<std::string> lameOptions;
    bool vbr;
};

std::ostream& operator<<(std::ostream& os, const MadeFile& c) { return os << c.name; }

class MadeFiles : public Mp3Reader, public ::testing::WithParamInterface<MadeFile> {};

// Everything the job asks of a reader, for files made by the lame command: the facts
// against ffprobe's reading, the PCM against the ffmpeg command's decoding.
TEST_P(MadeFiles, AnswerTheQueriesAndDeliverTheDecodedPcm) {
    const MadeFile& c = GetParam();
    TempDir dir;
    const int frames = static_cast<int>(c.rate * c.seconds);
    const std::string raw = dir.file("source.raw");
    const std::string mp3 = dir.file(std::string(c.name) + ".mp3");
    test::writeFile(raw, test::asBytes(test::makeSignal(c.rate, c.channels, frames)));
    test::mustRun(test::lameRawCommand(c.rate, c.channels, c.lameOptions, raw, mp3));
    auto facts = test::probe(mp3);

    auto reader = manager_.openDecoder(mp3);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->isValid());
    const std::string name = reader->getFormatName();
    const std::string prefix = c.vbr ? "MP3 VBR " : "MP3 CBR ";
    ASSERT_EQ(name.substr(0, 8), prefix);
    ASSERT_GE(name.size(), 14u);
    EXPECT_EQ(name.substr(name.size() - 5), " Kb/s");
    const int kbps = std::stoi(name.substr(8));
    // VBR: the average from the Xing header by the analyser's own formula, against
    // ffprobe's average from the same header.
    EXPECT_NEAR(kbps, std::stod(facts["stream.bit_rate"]) / 1000, c.vbr ? 2 : 0);
    EXPECT_EQ(reader->getDuration(), std::lround(std::stod(facts["format.duration"])));
    EXPECT_EQ(reader->getChannels(), std::stoi(facts["stream.channels"]));
    EXPECT_EQ(reader->getSampleRate(), std::stoi(facts["stream.sample_rate"]));
    EXPECT_EQ(reader->getBitsPerSample(), 16);
    EXPECT_EQ(reader->getSampleType(), kSampleS16);
    EXPECT_EQ(reader->getFormatTag(), 1);
    EXPECT_EQ(reader->getProgress(), 0);

    const Pumped read = pump(*reader);
    EXPECT_TRUE(read.ended);
    EXPECT_TRUE(read.pcm == test::ffmpegDecode(mp3, "s16le")) << "PCM differs from ffmpeg's";
    EXPECT_EQ(read.pcm.size(), static_cast<size_t>(frames) * c.channels * 2) << "not gapless";
    ASSERT_FALSE(read.progress.empty());
    EXPECT_TRUE(std::is_sorted(read.progress.begin(), read.progress.end()));
    EXPECT_GE(read.progress.back(), 99);
    EXPECT_LE(read.progress.back(), 100);
    // After the end the reader stays ended.
    const uint8_t* block = nullptr;
    int32_t size = 0;
    EXPECT_NE(reader->readBlock(block, size), 0);
}

INSTANTIATE_TEST_SUITE_P(
    LameFiles, MadeFiles,
    ::testing::Values(MadeFile{"cbr128_stereo", 44100, 2, 3.2, {"-b", "128", "--cbr"}, false},
                      MadeFile{"cbr64_mono_22050", 22050, 1, 2.3, {"-b", "64", "--cbr"}, false},
                      MadeFile{"vbr_stereo_48000", 48000, 2, 2.2, {"-V", "2"}, true},
                      MadeFile{"vbr_mono_8000", 8000, 1, 3.3, {"-V", "6"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mp3Reader, TagsComeFromId3v2OverId3v1) {
    TempDir dir;
    const std::string raw = dir.file("source.raw");
    test::writeFile(raw, test::asBytes(test::makeSignal(44100, 2, 22050)));
    const std::string both = dir.file("both.mp3");
    const std::string v1only = dir.file("v1.mp3");
    const std::string none = dir.file("none.mp3");
    const std::vector<std::string> input = {
        "lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian"};
    auto lame = [&](std::vector<std::string> extra, const std::string& out) {
        auto argv = input;
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {raw, out});
        test::mustRun(argv);
    };
    lame({"--add-id3v2", "--tt", "Song", "--ta", "Singer", "--tl", "Record", "--ty", "1999", "--tn",
          "7", "--tg", "Jazz"},
         both);
    lame({"--id3v1-only", "--tt", "Old", "--ta", "Band", "--tl", "LP", "--ty", "1970", "--tn", "3",
          "--tg", "Blues"},
         v1only);
    lame({}, none);

    TagFrame tags;
    manager_.openDecoder(both)->getTags(tags);
    EXPECT_EQ(tags, (TagFrame{"Song", "Singer", "Record", "7", "1999", "Jazz"}));
    tags = {};
    manager_.openDecoder(v1only)->getTags(tags);
    EXPECT_EQ(tags, (TagFrame{"Old", "Band", "LP", "3", "1970", "Blues"}));
    // A file without tags leaves the caller's record as it was.
    tags = {"keep", "these", "six", "1", "2000", "values"};
    const TagFrame before = tags;
    manager_.openDecoder(none)->getTags(tags);
    EXPECT_EQ(tags, before);
}

// Bad files come back as invalid readers that deliver nothing, never as a crash.
TEST_F(Mp3Reader, UnusableFilesGiveInvalidReadersThatEndAtOnce) {
    TempDir dir;
    const std::string text = dir.file("text.mp3");
    test::writeFile(text, std::string(5000, 'a'));
    const std::string empty = dir.file("empty.mp3");
    test::writeFile(empty, std::string());
    for (const std::string& path : {text, empty, dir.file("missing.mp3")}) {
        SCOPED_TRACE(path);
        auto reader = manager_.openDecoder(path);
        ASSERT_NE(reader, nullptr);
        EXPECT_FALSE(reader->isValid());
        EXPECT_EQ(reader->getProgress(), 0);
        const uint8_t* block = nullptr;
        int32_t size = 7;
        EXPECT_NE(reader->readBlock(block, size), 0);
        EXPECT_EQ(size, 0);
    }
}

// Two frame headers of another layout in front of the audio: the analyser takes them
// for the first frame, the decoder does not (it wants more frames in a row). The
// reader must report the layout of the PCM it delivers, or the output would play at
// the wrong speed.
TEST_F(Mp3Reader, FalseSyncBeforeTheAudioDoesNotChangeTheDeliveredLayout) {
    TempDir dir;
    const int rate = 44100;
    const int frames = rate * 2;
    const std::string raw = dir.file("source.raw");
    const std::string real = dir.file("real.mp3");
    test::writeFile(raw, test::asBytes(test::makeSignal(rate, 2, frames)));
    test::mustRun({"lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed",
                   "--little-endian", "-m", "s", "-b", "128", raw, real});
    // MPEG-1 Layer III, 32 kbit/s, 32000 Hz, single channel: 144-byte frames of zeros.
    std::vector<uint8_t> file;
    for (int i = 0; i < 2; ++i) {
        const uint8_t header[] = {0xFF, 0xFB, 0x18, 0xC4};
        file.insert(file.end(), header, header + 4);
        file.insert(file.end(), 140, 0);
    }
    const auto audio = test::readFile(real);
    file.insert(file.end(), audio.begin(), audio.end());
    const std::string path = dir.file("false_sync_before_audio.mp3");
    test::writeFile(path, file);

    auto reader = manager_.openDecoder(path);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->isValid());
    auto facts = test::probe(path);
    EXPECT_EQ(reader->getSampleRate(), std::stoi(facts["stream.sample_rate"]));
    EXPECT_EQ(reader->getChannels(), std::stoi(facts["stream.channels"]));
    const Pumped read = pump(*reader);
    const double seconds = static_cast<double>(read.pcm.size()) /
                           (2.0 * reader->getChannels() * reader->getSampleRate());
    // The false frames, the info frame (no longer first, so not read as one) and the
    // encoder delay add about a tenth of a second of silence; at the analyser's 32000 Hz
    // the same PCM would last 2.9 seconds.
    EXPECT_NEAR(seconds, static_cast<double>(frames) / rate, 0.25);
}

// Facts that the source projects' own tests state for files of the shared corpus.
struct KnownFile {
    const char* file;
    bool valid;
    const char* formatName;  // null: not stated
    int32_t duration;        // -1: not stated
    int32_t channels;
    int32_t sampleRate;
};

std::ostream& operator<<(std::ostream& os, const KnownFile& k) { return os << k.file; }

class KnownFiles : public Mp3Reader, public ::testing::WithParamInterface<KnownFile> {};

TEST_P(KnownFiles, MatchTheirPublishedFacts) {
    const KnownFile& k = GetParam();
    const std::string path = test::testdata(std::string("mp3/") + k.file);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto reader = manager_.openDecoder(path);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->isValid(), k.valid);
    if (!k.valid) return;
    if (k.formatName) {
        EXPECT_EQ(reader->getFormatName(), k.formatName);
    }
    if (k.duration >= 0) {
        EXPECT_EQ(reader->getDuration(), k.duration);
    }
    EXPECT_EQ(reader->getChannels(), k.channels);
    EXPECT_EQ(reader->getSampleRate(), k.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(
    SharedTestdata, KnownFiles,
    ::testing::Values(
        // mediafile: 1.0 s, 80 kbit/s, 44100 Hz, mono
        KnownFile{"full.mp3", true, "MP3 CBR 80 Kb/s", 1, 1, 44100},
        // lofty: MPEG-1 L3, 48000 Hz, stereo, 1464 ms
        KnownFile{"full_test.mp3", true, nullptr, 1, 2, 48000},
        // taglib: Xing VBR, 70 kbit/s, mono, 44100 Hz, 1887164 ms (truncated file)
        KnownFile{"lame_vbr.mp3", true, "MP3 VBR 70 Kb/s", 1887, 1, 44100},
        // mutagen: VBRI header, 222.19755 s, 233260 bit/s
        KnownFile{"vbri.mp3", true, "MP3 VBR 233 Kb/s", 222, 2, 44100},
        // taglib: invalid frames skipped; 160, 192, 320 kbit/s, under half a second
        KnownFile{"invalid-frames1.mp3", true, "MP3 CBR 160 Kb/s", 0, 2, 44100},
        KnownFile{"invalid-frames2.mp3", true, "MP3 CBR 192 Kb/s", 0, 2, 44100},
        KnownFile{"invalid-frames3.mp3", true, "MP3 CBR 320 Kb/s", 0, 2, 44100},
        // Audio-Scan: MPEG-1 Layer II, 192 kbit/s, 44100 Hz
        KnownFile{"no-tags-mp1l2.mp3", true, "MP3 CBR 192 Kb/s", -1, 2, 44100},
        // mutagen: must be rejected (0 bytes; too few frames)
        KnownFile{"emptyfile.mp3", false, nullptr, 0, 0, 0},
        KnownFile{"too-short.mp3", false, nullptr, 0, 0, 0}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

std::vector<std::string> corpus() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(test::testdata("mp3"), error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("(shared test media missing)");
    return names;
}

class Corpus : public Mp3Reader, public ::testing::WithParamInterface<std::string> {};

// Every corpus file opens without a crash and, when valid, reads to its end in whole
// sample frames.
TEST_P(Corpus, OpensAndReadsToTheEnd) {
    const std::string path = test::testdata("mp3/" + GetParam());
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto reader = manager_.openDecoder(path);
    ASSERT_NE(reader, nullptr);
    if (!reader->isValid()) return;
    EXPECT_EQ(reader->getFormatName().substr(0, 4), "MP3 ");
    EXPECT_GE(reader->getDuration(), 0);
    const Pumped read = pump(*reader);
    EXPECT_TRUE(read.ended);
    if (read.pcm.empty()) return;
    ASSERT_GT(reader->getChannels(), 0);
    EXPECT_EQ(read.pcm.size() % (2 * static_cast<size_t>(reader->getChannels())), 0u);
}

INSTANTIATE_TEST_SUITE_P(SharedTestdata, Corpus, ::testing::ValuesIn(corpus()),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace sonomorph
