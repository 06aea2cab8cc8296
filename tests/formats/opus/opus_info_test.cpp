/*
 * Reads shared Ogg Opus sample files, and one file freshly encoded by ffmpeg, through TOggOpus.
 * Each read checks the channel count, input rate and sample count from the stream head, and the
 * text fields, vendor and track from the comments. readFromFile returns false for a file that is
 * not Opus and throws OggFileError when the file is missing. getOpusTags turns a read TOggOpus
 * into a six-field TagFrame.
 */
#include "formats/opus/opus_info.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

// The last file's 11025 shows that sampleRate carries the input rate recorded in the head, which
// can differ from the rate Opus decodes at.
TEST(OggOpus, HeadAndCommentsOfSharedFiles) {
    struct Fact {
        std::string file;
        int channels;
        int inputRate;
    };
    const Fact facts[] = {{"test-1-mono.opus", 1, 44100},
                          {"test-2-stereo.opus", 2, 44100},
                          {"full.opus", 1, 44100},
                          {"failure-end_gp_before_last_packet1.opus", 1, 11025}};
    for (const auto& f : facts) {
        TOggOpus opus;
        ASSERT_TRUE(opus.readFromFile(test::testdata("opus/" + f.file))) << f.file;
        EXPECT_EQ(opus.channels, f.channels) << f.file;
        EXPECT_EQ(opus.sampleRate, f.inputRate) << f.file;
        // samples is unsigned, hence 0u; any positive count passes.
        EXPECT_GT(opus.samples, 0u) << f.file;
    }
    TOggOpus opus;
    ASSERT_TRUE(opus.readFromFile(test::testdata("opus/full.opus")));
    TagFrame tags;
    getOpusTags(opus, tags);
    EXPECT_EQ(tags, (TagFrame{"full", "the artist", "the album", "2", "2001", "the genre"}));
}

TEST(OggOpus, CommentsWrittenByOtherTools) {
    TempDir dir;
    const auto path = dir.file("t.opus");
    // The tone lasts 0.3 s, and the title and artist hold non-ASCII letters, so the comparisons
    // below show the comment bytes come back unchanged.
    ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=440:d=0.3",
                         "-c:a", "libopus", "-metadata", "title=Šťastný", "-metadata",
                         "artist=Æsir", "-metadata", "track=4/9", path})
                  .exitCode,
              0);
    TOggOpus opus;
    ASSERT_TRUE(opus.readFromFile(path));
    EXPECT_TRUE(opus.hasComments);
    EXPECT_EQ(opus.title, "Šťastný");
    EXPECT_EQ(opus.artist, "Æsir");
    // Only the number before the slash in "4/9" becomes track.
    EXPECT_EQ(opus.track, 4);
    EXPECT_NE(opus.vendor.find("Lavf"), std::string::npos);
}

TEST(OggOpus, OtherStreamsAreRefusedAndCommentsReplaceTheRecord) {
    TOggOpus opus;
    // Content that is not Opus gives false rather than an exception; only the missing file at the
    // end throws.
    EXPECT_FALSE(opus.readFromFile(test::testdata("ogg/full.ogg")));
    EXPECT_FALSE(opus.readFromFile(test::testdata("flac/full.flac")));
    // A short file whose comments hold only an encoder name and a picture: they count
    // as the tag source and give six values, the track as "0".
    ASSERT_TRUE(opus.readFromFile(test::testdata("opus/Opus.opus")));
    EXPECT_EQ(opus.channels, 1);
    EXPECT_TRUE(opus.hasComments);
    EXPECT_EQ(opus.vendor, "libopus 1.1");
    // Filled beforehand so the result shows that getOpusTags overwrites every field, the title
    // included.
    TagFrame tags{"replaced", "", "", "", "", ""};
    getOpusTags(opus, tags);
    EXPECT_EQ(tags, (TagFrame{"", "", "", "0", "", ""}));
    EXPECT_THROW(opus.readFromFile(test::testdata("opus/missing.opus")), OggFileError);
}

}  // namespace
}  // namespace sonomorph
