// The ".ogg" and ".flac" rows of the tag transfer, on files our own writers made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/tag_transfer.h"
#include "formats/flac/flac_writer.h"
#include "formats/ogg/ogg_writer.h"
#include "formats/output_table.h"
#include "platform/state.h"
#include "support/pcmgen.h"
#include "support/tag_media.h"

namespace sonomorph {
namespace {

using test::TempDir;

// The layout the writers of these tests are created with.
WaveFormatEx& outputFormat() {
    static WaveFormatEx format;
    return format;
}

// The comments in file order as mutagen reads them, one "NAME=value" a line.
std::string mutagenComments(const std::string& path) {
    return test::python(R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
sys.stdout.buffer.write(''.join(k + '=' + v + '\n' for k, v in f.tags).encode())
)",
                        {path})
        .out;
}

// A second of stereo through the writer of the given output format.
void writeOutput(const std::string& path, int32_t codec) {
    auto& s = state();
    const bool ogg = codec == kFormatOGG;
    outputFormat() = WaveFormatEx{};
    outputFormat().wFormatTag = ogg ? kWaveFormatIEEEFloat : kWaveFormatPCM;
    outputFormat().nChannels = 2;
    outputFormat().nSamplesPerSec = 44100;
    outputFormat().wBitsPerSample = ogg ? 32 : 16;
    outputFormat().nBlockAlign = ogg ? 8 : 4;
    s.config.oggquality = 4;
    s.config.flaccompression = 5;
    auto writer = outputFormatTable()[codec].create(path, state().config, outputFormat());
    if (ogg) {
        const auto pcm = test::makeTones(2, 44100, 44100);
        writer->write(reinterpret_cast<const uint8_t*>(pcm.data()),
                      static_cast<int32_t>(pcm.size() * 4));
    } else {
        const auto pcm = test::packPcm(test::makeSamples(16, 2, 44100), 16);
        writer->write(pcm.data(), static_cast<int32_t>(pcm.size()));
    }
    writer->finish();
}

class VorbisCommentOutputs : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        media = std::make_unique<TempDir>();
        writeOutput(media->file("made.ogg"), kFormatOGG);
        writeOutput(media->file("made.flac"), kFormatFLAC);
    }
    static void TearDownTestSuite() { media.reset(); }

    std::string output(const std::string& made, const std::string& name) {
        const std::string path = dir_.file(name);
        std::filesystem::copy_file(media->file(made), path);
        return path;
    }

    static std::unique_ptr<TempDir> media;
    TempDir dir_;
};

std::unique_ptr<TempDir> VorbisCommentOutputs::media;

struct TrackCase {
    const char* name;
    const char* made;
    const char* output;
    std::string track;
    std::string trackLine;  // what the file holds for it
};

class VorbisCommentTrack : public VorbisCommentOutputs,
                           public testing::WithParamInterface<TrackCase> {};

TEST_P(VorbisCommentTrack, WritesTheSixValuesAndKeepsTheAudio) {
    const auto& c = GetParam();
    const std::string path = output(c.made, c.output);
    const auto pcm = test::ffmpegDecode(path, "s16le");
    const auto sizeBefore = std::filesystem::file_size(path);
    ASSERT_TRUE(
        transfertags(path, {"Пётр Ильич", "Räksmörgås", "日本語", c.track, "2004", "Jazz"}));
    const std::string ogg = "TITLE=Пётр Ильич\nARTIST=Räksmörgås\nALBUM=日本語\n" + c.trackLine +
                            "DATE=2004\nGENRE=Jazz\n";
    const std::string flac = c.trackLine +
                             "ARTIST=Räksmörgås\nALBUM=日本語\nTITLE=Пётр Ильич\n"
                             "DATE=2004\nGENRE=Jazz\n";
    const bool isOgg = std::string(c.made) == "made.ogg";
    EXPECT_EQ(mutagenComments(path), isOgg ? ogg : flac);
    EXPECT_EQ(test::ffmpegDecode(path, "s16le"), pcm);
    if (!isOgg) {
        // The writer left padding behind its comment block: the comments went in place,
        // taken from the padding, and the rest of it stays for the next time.
        EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
        const auto list = test::run({"metaflac", "--list", "--block-type=PADDING", path}).out;
        EXPECT_NE(list.find("is last: true"), std::string::npos) << list;
        EXPECT_NE(list.find("length: 8"), std::string::npos) << list;  // some 8000 bytes
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, VorbisCommentTrack,
    testing::Values(
        // Ogg Vorbis stores the number, none when the text is not a plain positive number.
        TrackCase{"OggSeven", "made.ogg", "out.ogg", "7", "TRACKNUMBER=7\n"},
        TrackCase{"OggSevenOfTwelve", "made.ogg", "out.ogg", "7/12", ""},
        TrackCase{"OggEmpty", "made.ogg", "OUT.OGG", "", ""},
        // FLAC keeps the text.
        TrackCase{"FlacSeven", "made.flac", "out.flac", "7", "TRACKNUMBER=7\n"},
        TrackCase{"FlacSevenOfTwelve", "made.flac", "out.Flac", "7/12", "TRACKNUMBER=7/12\n"},
        TrackCase{"FlacEmpty", "made.flac", "out.flac", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VorbisCommentOutputs, AFailedWriteReportsItAndLeavesTheOutput) {
    const TagFrame tags{"Title", "Artist", "Album", "3", "1999", "Rock"};
    EXPECT_FALSE(transfertags(dir_.file("vanished.ogg"), tags));
    EXPECT_FALSE(transfertags(dir_.file("vanished.flac"), tags));

    std::filesystem::create_directory(dir_.file("locked"));
    const std::string ogg = output("made.ogg", "locked/out.ogg");
    const std::string flac = output("made.flac", "locked/out.flac");
    const auto oggBefore = test::readFile(ogg), flacBefore = test::readFile(flac);
    ::chmod(dir_.file("locked").c_str(), 0555);
    {
        test::Unprivileged unprivileged;
        EXPECT_FALSE(transfertags(ogg, tags));
        EXPECT_FALSE(transfertags(flac, tags));
    }
    ::chmod(dir_.file("locked").c_str(), 0755);
    EXPECT_EQ(test::readFile(ogg), oggBefore);
    EXPECT_EQ(test::readFile(flac), flacBefore);
}

}  // namespace
}  // namespace sonomorph
