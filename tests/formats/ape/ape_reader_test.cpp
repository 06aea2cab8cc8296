// TAPEReader on Monkey's Audio files of the real encoder: listed with the right format
// text and length, decoded to the PCM the ffmpeg command gives, broken ones refused.

#include "formats/ape/ape_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "formats/reader_table.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;
using test::testdata;

std::vector<uint8_t> readAll(TDecoder& reader, std::vector<int32_t>* sizes = nullptr,
                             std::vector<int32_t>* progress = nullptr) {
    std::vector<uint8_t> all;
    const uint8_t* block = nullptr;
    int32_t size = 0;
    while (reader.readBlock(block, size) == 0) {
        all.insert(all.end(), block, block + size);
        if (sizes) sizes->push_back(size);
        if (progress) progress->push_back(reader.getProgress());
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0);
    return all;
}

std::unique_ptr<TDecoder> open(const std::string& path) {
    TDecManager manager;
    manager.registerReaders();
    return manager.openDecoder(path);
}

struct Source {
    const char* file;
    const char* formatName;
    int32_t duration;
    int32_t channels;
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.file; }

class ApeSources : public ::testing::TestWithParam<Source> {};

TEST_P(ApeSources, ListedAndDecodedAsFfmpegDoes) {
    const Source& s = GetParam();
    const std::string path = testdata(std::string("ape/") + s.file);
    auto reader = open(path);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->getFormatName(), s.formatName);
    EXPECT_EQ(reader->getDuration(), s.duration);
    EXPECT_EQ(reader->getChannels(), s.channels);
    EXPECT_EQ(reader->getBitsPerSample(), 16);
    EXPECT_EQ(reader->getSampleType(), kSampleS16);
    EXPECT_EQ(reader->getSampleRate(), 44100);
    EXPECT_EQ(reader->getFormatTag(), 1);
    EXPECT_EQ(readAll(*reader), test::ffmpegDecode(path, "s16le"));
    EXPECT_EQ(reader->getProgress(), 100);
}

// 3.99 files: Insane mono of one second; High stereo of 3.55 s (to 4) with an APE tag at
// the end, and the same with an ID3v2 tag in front.
INSTANTIATE_TEST_SUITE_P(Files, ApeSources,
                         ::testing::Values(Source{"full.ape", "APE : Insane", 1, 1},
                                           Source{"image.ape", "APE : Insane", 1, 1},
                                           Source{"mac-399-tagged.ape", "APE : High", 4, 2},
                                           Source{"mac-399-id3v2.ape", "APE : High", 4, 2}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

struct Tagged {
    const char* file;
    TagFrame tags;
};

void PrintTo(const Tagged& t, std::ostream* os) { *os << t.file; }

class ApeTags : public ::testing::TestWithParam<Tagged> {};

TEST_P(ApeTags, LastPresentTagOfId3v1Id3v2ApeWinsWhole) {
    TAPEReader reader(testdata(std::string("ape/") + GetParam().file));
    TagFrame tags;
    reader.getTags(tags);
    EXPECT_EQ(tags, GetParam().tags);
}

// Values as mutagen lists them: full.ape carries an APE tag only; mac-399-tagged an ID3v1
// and an APE tag (whose 1000-character values are kept to their first 250); mac-399-id3v2
// only an ID3v2 tag in front.
INSTANTIATE_TEST_SUITE_P(
    Files, ApeTags,
    ::testing::Values(
        Tagged{"full.ape", {"full", "the artist", "the album", "2", "2001", "the genre"}},
        Tagged{"mac-399-tagged.ape",
               {std::string(250, 'x'), std::string(250, 'x'), std::string(250, 'x'), "", "", ""}},
        Tagged{"mac-399-id3v2.ape", {"TitleXXXX", "ArtistXXXX", "AlbumXXXX", "", "", ""}}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(ApeReader, StereoBlocksAre40000BytesTheLastShorterProgressClimbsTo100) {
    TAPEReader reader(testdata("ape/mac-399-tagged.ape"));
    ASSERT_TRUE(reader.isValid());
    std::vector<int32_t> sizes, progress;
    const auto pcm = readAll(reader, &sizes, &progress);
    ASSERT_EQ(pcm.size(), 156556u * 4);
    ASSERT_EQ(sizes.size(), 16u);
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 40000);
    EXPECT_EQ(sizes.back(), 6556 * 4);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.front(), 6);  // 10000 of 156556 blocks
    EXPECT_EQ(progress.back(), 100);
}

TEST(ApeReader, HeaderOnlyFileIsListedButGivesNoAudio) {
    // Version 3.90, 15.63 s by its header, but no frame data follows.
    auto reader = open(testdata("ape/mac-390-hdr.ape"));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->getFormatName(), "APE : Extra High");
    EXPECT_EQ(reader->getDuration(), 16);
    const uint8_t* block = nullptr;
    int32_t size = -1;
    EXPECT_NE(reader->readBlock(block, size), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0);
}

TEST(ApeReader, FilesTheLibraryCannotOpenAreNotValid) {
    TempDir dir;
    const auto sox = test::run({"sox", "-n", "-r", "8000", "-b", "16", "-c", "1",
                                dir.file("wave.wav"), "synth", "0.1", "sine", "440"});
    ASSERT_EQ(sox.exitCode, 0) << sox.err;
    std::filesystem::rename(dir.file("wave.wav"), dir.file("wave.ape"));
    const std::string cases[] = {
        testdata("ape/APE.ape"),      // seek table missing from a truncated file
        testdata("ape/zerodiv.ape"),  // fuzzed header
        dir.file("wave.ape"),         // not Monkey's Audio at all
        dir.file("missing.ape"),
    };
    for (const auto& path : cases) {
        TAPEReader reader(path);
        EXPECT_FALSE(reader.isValid()) << path;
        const uint8_t* block = nullptr;
        int32_t size = 0;
        EXPECT_NE(reader.readBlock(block, size), 0) << path;
    }
}

TEST(ApeReader, TruncatedFileEndsEarlyWithoutReadingPastIt) {
    TempDir dir;
    auto bytes = test::readFile(testdata("ape/mac-399-tagged.ape"));
    bytes.resize(60000);  // inside the second of three frames
    test::writeFile(dir.file("cut.ape"), bytes);
    TAPEReader reader(dir.file("cut.ape"));
    ASSERT_TRUE(reader.isValid());
    const auto pcm = readAll(reader);
    EXPECT_GE(pcm.size(), 73728u * 4);  // the first frame is whole
    EXPECT_LT(pcm.size(), 156556u * 4);
    const auto whole = test::ffmpegDecode(testdata("ape/mac-399-tagged.ape"), "s16le");
    ASSERT_LE(pcm.size(), whole.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), whole.begin()));
}

TEST(ApeReader, ManagerOpensApeNamesOfAnyCase) {
    TempDir dir;
    std::filesystem::copy_file(testdata("ape/full.ape"), dir.file("Song.APE"));
    auto reader = open(dir.file("Song.APE"));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->isValid());
    EXPECT_EQ(reader->getFormatName(), "APE : Insane");
}

}  // namespace
}  // namespace sonomorph
