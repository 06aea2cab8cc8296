// TMP4Reader and TAACReader: the facts their analysers give, the PCM the component
// delivers against the ffmpeg command's decode, and the life of the child process.
#include "formats/aac/mp4_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "formats/aac/aac_reader.h"
#include "platform/components.h"
#include "platform/config.h"
#include "support/mp4media.h"
#include "support/readerpump.h"

namespace sonomorph {
namespace {

using namespace test;

// A private settings store naming `component` (none when empty) for the test's life.
class ComponentSetting {
  public:
    // Sets XDG_CONFIG_HOME to a path inside the object's own temporary directory before any
    // registration. With an empty component it stops there, leaving the AAC decoder component
    // unregistered for the test.
    explicit ComponentSetting(const std::string& component) {
        ::setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
        if (component.empty()) return;
        EXPECT_TRUE(registerComponent(kAACDecoderComponent, component));
    }
    // Clears any install handler a test set, so the next test starts without one and the variable
    // no longer points into the directory about to be deleted.
    ~ComponentSetting() {
        ::unsetenv("XDG_CONFIG_HOME");
        setInstallHandler({});
    }

  private:
    // Members are built before the constructor body runs, so home_.file is usable there.
    TempDir home_;
};

// Signal 0 sends nothing and only checks the pid; ESRCH means no such process. An unreaped zombie
// still exists for kill, so this is true only once the child has been both ended and reaped.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Picks the reader by suffix: "adts.aac" gives a TAACReader, and "aac.m4a" or "aac.mp4" give a
// TMP4Reader. A name of just ".aac" is not longer than 4 characters, so it goes to TMP4Reader.
std::unique_ptr<TDecoder> open(const std::string& path) {
    if (path.size() > 4 && path.substr(path.size() - 4) == ".aac")
        return createReader<TAACReader>(path);
    return createReader<TMP4Reader>(path);
}

// One encoded source. name is both the output file name and, through the name generator below, the
// test name. bits selects the ffmpeg sample format for the reference decode. lossless chooses an
// exact comparison over a prefix comparison.
struct SourceCase {
    const char* name;
    std::vector<std::string> options;  // ffmpeg encoder options
    const char* format;                // the reader's format text
    int bits;
    bool lossless;
};

class ReadsFfmpegFiles : public testing::TestWithParam<SourceCase> {};

// Encodes a generated WAV with ffmpeg, tags it, then checks the reader's facts and tags against
// ffprobe and mutagen and its PCM against ffmpeg's own decode.
TEST_P(ReadsFfmpegFiles, FactsTagsAndPcmMatchTheFfmpegDecode) {
    const auto& c = GetParam();
    ComponentSetting setting(program("sonomorph-aacdec"));
    TempDir dir;
    // The frame count is not a whole number of seconds, so the stream does not end on a round
    // boundary.
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 44100 * 5 + 777);
    const std::string path = ffmpegEncode(dir, wav, c.name, c.options);
    // ADTS streams get ID3v2.4 tags; MP4 containers get MP4 atoms.
    const bool adts = std::string(c.name).find(".aac") != std::string::npos;
    if (adts)
        mutagenWrite({{path, {{"id3v24", {{"title", "Ädts"}, {"track", "2"}}}}}});
    else
        mutagenWriteMp4(path, {{"title", "Tïtle"},
                               {"artist", "A"},
                               {"album", "B"},
                               {"year", "2001"},
                               {"genre", "Pop"},
                               {"track", "4/9"}});

    auto reader = open(path);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->getFormatName(), c.format);
    EXPECT_EQ(reader->getChannels(), 2);
    EXPECT_EQ(reader->getSampleRate(), 44100);
    EXPECT_EQ(reader->getBitsPerSample(), c.bits);
    // The reader's duration must be within one second of ffprobe's format.duration.
    EXPECT_NEAR(reader->getDuration(), std::stod(probe(path).at("format.duration")), 1.0);
    TagFrame tags;
    reader->getTags(tags);
    // The ID3 tag carries only title and track, so the other four fields are expected empty. Field
    // order, going by the MP4 case, is title, artist, album, track, year, genre.
    if (adts)
        EXPECT_EQ(tags, (TagFrame{"Ädts", "", "", "2", "", ""}));
    else
        EXPECT_EQ(tags, (TagFrame{"Tïtle", "A", "B", "4/9", "2001", "Pop"}));

    // readAll pumps blocks to the end and records whether it ended cleanly, whether progress never
    // went down, and the last progress value.
    const Decoded d = readAll(*reader);
    EXPECT_TRUE(d.endedCleanly);
    EXPECT_TRUE(d.progressMonotonic);
    EXPECT_EQ(d.lastProgress, 100);
    // 24-bit sources are compared with ffmpeg's s24le output and all others with s16le, so byte
    // layouts match.
    const auto expected = ffmpegDecode(path, c.bits == 24 ? "s24le" : "s16le");
    if (c.lossless) {
        EXPECT_TRUE(d.pcm == expected) << d.pcm.size() << " vs " << expected.size();
    } else {
        // The same decoder: equal samples; the end may differ by the encoder's padding,
        // which the ffmpeg command of this system does not cut from MP4 files.
        const size_t frameBytes = 1024 * 2 * 2;
        // The ASSERT_LE guarantees expected holds at least as many bytes as std::equal reads from
        // it below. The reader's PCM must be a prefix of ffmpeg's, shorter by less than one frame.
        ASSERT_LE(d.pcm.size(), expected.size());
        EXPECT_LT(expected.size() - d.pcm.size(), frameBytes);
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), expected.begin()));
    }
}

// The alac24 case asks ffmpeg's alac encoder for 32-bit planar input and expects the reader to
// report 24 bits.
INSTANTIATE_TEST_SUITE_P(
    Sources, ReadsFfmpegFiles,
    testing::Values(
        SourceCase{"aac.m4a", {"-c:a", "aac", "-b:a", "160k"}, "MPEG-4 AAC LC", 16, false},
        SourceCase{"aac.mp4", {"-c:a", "aac"}, "MPEG-4 AAC LC", 16, false},
        SourceCase{"adts.aac", {"-c:a", "aac"}, "MPEG-4 AAC LC", 16, false},
        SourceCase{"alac16.m4a", {"-c:a", "alac"}, "Apple Lossless", 16, true},
        SourceCase{
            "alac24.m4a", {"-c:a", "alac", "-sample_fmt", "s32p"}, "Apple Lossless", 24, true}),
    [](const auto& info) {
        // Test names may not contain '.', so "alac16.m4a" becomes "alac16_m4a".
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

// Asking for format and duration must not start the decoder child. The first readBlock starts it,
// and destroying the reader early must end and reap it.
TEST(AACDecoderChild, StartsAtTheFirstBlockAndEndsWithTheReader) {
    ComponentSetting setting(program("sonomorph-aacdec"));
    TempDir dir;
    // Twenty seconds keeps decoding far from finished when the reader is reset after one block.
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 44100 * 20);
    const std::string path = ffmpegEncode(dir, wav, "long.m4a", {"-c:a", "aac"});
    auto reader = std::make_unique<TMP4Reader>(path);
    ASSERT_TRUE(reader->isValid());
    reader->getFormatName();
    reader->getDuration();
    EXPECT_EQ(reader->childProcess(), -1) << "listing a file starts no decoder";
    const uint8_t* block = nullptr;
    int32_t size = 0;
    ASSERT_EQ(reader->readBlock(block, size), 0);
    EXPECT_GT(size, 0);
    // Blocks must hold whole frames of 16-bit stereo, which are 4 bytes each.
    EXPECT_EQ(size % 4, 0);
    const pid_t child = reader->childProcess();
    ASSERT_GT(child, 0);
    reader.reset();  // long before the end
    EXPECT_TRUE(processGone(child)) << "the child is ended and reaped";
}

TEST(AACDecoderChild, FailingComponentFailsTheRead) {
    // /bin/false stands as the registered component. Opening still succeeds because no child runs
    // yet; the first read, which starts the child, must throw ReaderError.
    ComponentSetting setting("/bin/false");
    TempDir dir;
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 44100);
    const std::string path = ffmpegEncode(dir, wav, "a.m4a", {"-c:a", "aac"});
    TMP4Reader reader(path);
    ASSERT_TRUE(reader.isValid());
    const uint8_t* block = nullptr;
    int32_t size = 0;
    EXPECT_THROW(reader.readBlock(block, size), ReaderError);
}

// Without a registered component and without an install handler the reader is invalid. With a
// handler, the handler is asked exactly once and registers the component, and later readers find
// it registered.
TEST(AACDecoderChild, MissingComponentAsksTheInstallerOnce) {
    TempDir dir;
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 4410);
    const std::string path = ffmpegEncode(dir, wav, "a.m4a", {"-c:a", "aac"});
    {
        ComponentSetting setting("");
        EXPECT_FALSE(TMP4Reader(path).isValid()) << "no component, no installer";
    }
    {
        ComponentSetting setting(dir.file("not-there"));
        EXPECT_FALSE(TMP4Reader(path).isValid()) << "a path that names no program";
    }
    ComponentSetting setting("");
    std::vector<std::string> asked;
    // The handler records the address it was asked for and registers the real decoder program,
    // which is what lets the reader under construction become valid.
    setInstallHandler([&](const std::string& address, const ComponentInfo& component) {
        asked.push_back(address);
        EXPECT_EQ(component.title, "AAC Decoder Component");
        registerComponent(component, program("sonomorph-aacdec"));
    });
    TMP4Reader reader(path);
    EXPECT_TRUE(reader.isValid());
    ASSERT_EQ(asked.size(), 1u);
    // The address is built from the default TConfig's componentsurl and the component.
    EXPECT_EQ(asked[0], componentAddress(TConfig{}.componentsurl, kAACDecoderComponent));
    EXPECT_TRUE(TMP4Reader(path).isValid());
    EXPECT_EQ(asked.size(), 1u) << "registered now: no second install";
}

// Six-channel AAC is refused, and so are text files with .m4a and .aac names. A refused reader's
// readBlock returns 1 and starts no child.
TEST(MP4Reader, RefusesWhatItCannotDecode) {
    ComponentSetting setting(program("sonomorph-aacdec"));
    TempDir dir;
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 44100);
    const std::string surround =
        ffmpegEncode(dir, wav, "surround.m4a", {"-c:a", "aac", "-ac", "6"});
    EXPECT_FALSE(TMP4Reader(surround).isValid());
    writeFile(dir.file("text.m4a"), std::string("not an mp4 file at all"));
    EXPECT_FALSE(TMP4Reader(dir.file("text.m4a")).isValid());
    writeFile(dir.file("text.aac"), std::string("not an aac file at all"));
    EXPECT_FALSE(TAACReader(dir.file("text.aac")).isValid());
    const uint8_t* block = nullptr;
    int32_t size = 0;
    TMP4Reader invalid(dir.file("text.m4a"));
    EXPECT_EQ(invalid.readBlock(block, size), 1);
    EXPECT_EQ(invalid.childProcess(), -1);
}

}  // namespace
}  // namespace sonomorph
