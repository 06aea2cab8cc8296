#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/id3v2_build.h"
#include "support/tag_media.h"
#include "tags/id3v2.h"

namespace sonomorph {
namespace {

using namespace std::string_literals;
using namespace test::id3;
using test::TempDir;

std::string bytesOf(const std::string& path) {
    const auto v = test::readFile(path);
    return {v.begin(), v.end()};
}

// Size of the tag at the start of `bytes`, header included; 0 without one.
size_t tagSizeOf(const std::string& bytes) {
    if (bytes.compare(0, 3, "ID3") != 0) return 0;
    size_t size = 0;
    for (size_t i = 6; i < 10; ++i) size = size * 128 + static_cast<unsigned char>(bytes[i]);
    return size + 10;
}

// The tag's text frames as mutagen reads them: "ID:encoding:text" lines in frame order.
std::string mutagenFrames(const std::string& path) {
    return test::python(R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False, load_v1=False)
print("version %d.%d" % t.version[:2])
for f in t.values():
    text = f.url if f.FrameID == "WXXX" else "/".join(str(x) for x in f.text)
    print("%s:%d:%s" % (f.FrameID, f.encoding, text))
)",
                        {path})
        .out;
}

const std::string kAudio =
    std::string(5000, '\x42') + "\xFF\xFB\x90\x00"s + std::string(3000, '\x17');

TID3v2 sampleTag() {
    TID3v2 t;
    t.setTitle("  Räksmörgås  ");
    t.setArtist("Пётр Ильич");
    t.setAlbum("日本語");
    t.setTrack(7);
    t.setYear("2004");
    t.setGenre("Jazz");
    return t;
}

const std::string kSampleFrames =
    "version 2.3\n"
    "TIT2:0:Räksmörgås\n"
    "TPE1:1:Пётр Ильич\n"
    "TALB:1:日本語\n"
    "TRCK:0:7\n"
    "TYER:0:2004\n"
    "TCON:0:Jazz\n";

// An existing tag of `size` bytes: a title frame and padding.
std::string oldTag(uint8_t version, size_t size, uint8_t flags = 0) {
    const std::string frame =
        version == 4 ? frame4("TIT2", latin1("Old title")) : frame3("TIT2", latin1("Old title"));
    return tag(version, flags, frame, size - 10 - frame.size());
}

struct LayoutCase {
    const char* name;
    std::string before;  // the old tag, if any
    size_t newTagSize;
};

class ID3v2SaveLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ID3v2SaveLayout, WritesTheTagAndKeepsTheAudio) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("a.mp3");
    test::writeFile(path, c.before + kAudio);

    ASSERT_TRUE(sampleTag().saveToFile(path));
    const std::string after = bytesOf(path);
    EXPECT_EQ(tagSizeOf(after), c.newTagSize);
    EXPECT_EQ(after.size(), c.newTagSize + kAudio.size());
    EXPECT_EQ(after.substr(after.size() - kAudio.size()), kAudio);
    EXPECT_EQ(mutagenFrames(path), kSampleFrames);

    TID3v2 back;
    ASSERT_TRUE(back.readFromFile(path));
    EXPECT_EQ(back.versionID, 3);
    EXPECT_EQ(back.size, static_cast<int32_t>(c.newTagSize));
    EXPECT_EQ(back.title, "Räksmörgås");
    EXPECT_EQ(back.artist, "Пётр Ильич");
    EXPECT_EQ(back.album, "日本語");
    EXPECT_EQ(back.track, 7);
    EXPECT_EQ(back.year, "2004");
    EXPECT_EQ(back.genre, "Jazz");
}

INSTANTIATE_TEST_SUITE_P(
    OldTags, ID3v2SaveLayout,
    testing::Values(
        // A new tag is padded to 4096 bytes.
        LayoutCase{"NoTag", "", 4096},
        // Room in the old tag: it is overwritten in place and keeps its size.
        LayoutCase{"RoomInPlace", oldTag(3, 2048), 2048},
        LayoutCase{"Version24InPlace", oldTag(4, 300), 300},
        LayoutCase{"ExactlyFull4096", oldTag(3, 4096), 4096},
        // Only version 2.4 has a footer: the bit in a 2.3 tag adds nothing to its size.
        LayoutCase{"Version23FooterBit", oldTag(3, 2048, 0x10), 2048},
        // Too small or larger than 4096 bytes: rewritten with a 4096-byte tag.
        LayoutCase{"TooSmall", oldTag(3, 60), 4096}, LayoutCase{"Large8192", oldTag(3, 8192), 4096},
        LayoutCase{"Just4097", oldTag(3, 4097), 4096}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ID3v2Save, FramesLargerThanThePaddedSizeGetNoPadding) {
    TempDir dir;
    const std::string path = dir.file("a.mp3");
    test::writeFile(path, kAudio);
    TID3v2 t;
    const std::string title(5000, 't');
    t.setTitle(title);
    ASSERT_TRUE(t.saveToFile(path));
    const std::string after = bytesOf(path);
    EXPECT_EQ(tagSizeOf(after), 10u + 10u + 1u + title.size());
    EXPECT_EQ(after.substr(tagSizeOf(after)), kAudio);
    EXPECT_EQ(mutagenFrames(path), "version 2.3\nTIT2:0:" + title + "\n");
}

TEST(ID3v2Save, EmptyFieldsWriteNoFrames) {
    TempDir dir;
    const std::string path = dir.file("a.mp3");
    test::writeFile(path, kAudio);
    TID3v2 t;
    t.setTitle("Only a title");
    t.setTrack(0);
    ASSERT_TRUE(t.saveToFile(path));
    EXPECT_EQ(mutagenFrames(path), "version 2.3\nTIT2:0:Only a title\n");

    t.comment = "Kommentar ☃";
    t.composer = "Composer";
    t.link = "http://example.org/";
    ASSERT_TRUE(t.saveToFile(path));
    EXPECT_EQ(mutagenFrames(path),
              "version 2.3\nTIT2:0:Only a title\nCOMM:1:Kommentar ☃\nTCOM:0:Composer\n"
              "WXXX:0:http://example.org/\n");
    TID3v2 back;
    ASSERT_TRUE(back.readFromFile(path));
    EXPECT_EQ(back.comment, "Kommentar ☃");
    EXPECT_EQ(back.link, "http://example.org/");
    EXPECT_EQ(tagSizeOf(bytesOf(path)), 4096u);  // the second write went in place
}

TEST(ID3v2Save, DecodedAudioIsTheSameAfterEveryKindOfWrite) {
    TempDir dir;
    const std::string path = test::makeMp3(dir, "a.mp3", 44100, 2, {"-V", "4"}, 1.0);
    const auto pcm = test::ffmpegDecode(path, "s16le");
    ASSERT_FALSE(pcm.empty());

    TID3v2 t = sampleTag();
    ASSERT_TRUE(t.saveToFile(path));  // new tag: rewrite
    EXPECT_EQ(test::ffmpegDecode(path, "s16le"), pcm);
    t.setTitle("Second title");
    ASSERT_TRUE(t.saveToFile(path));  // in place
    EXPECT_EQ(test::ffmpegDecode(path, "s16le"), pcm);
    t.setTitle(std::string(6000, 'x'));
    ASSERT_TRUE(t.saveToFile(path));  // no room: rewrite, no padding
    EXPECT_EQ(test::ffmpegDecode(path, "s16le"), pcm);
    t.setTitle("Short again");
    ASSERT_TRUE(t.saveToFile(path));  // larger than 4096: rewrite to 4096
    EXPECT_EQ(test::ffmpegDecode(path, "s16le"), pcm);
    EXPECT_EQ(tagSizeOf(bytesOf(path)), 4096u);
}

TEST(ID3v2Save, RewriteKeepsPermissionsAndFollowsLinks) {
    TempDir dir;
    const std::string path = dir.file("a.mp3");
    test::writeFile(path, kAudio);
    ::chmod(path.c_str(), 0640);
    std::filesystem::create_symlink(path, dir.file("link.mp3"));

    ASSERT_TRUE(sampleTag().saveToFile(dir.file("link.mp3")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.mp3")));
    EXPECT_EQ(tagSizeOf(bytesOf(path)), 4096u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing else was left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(ID3v2Save, FailedWritesLeaveTheFileAsItWas) {
    TempDir dir;
    const TID3v2 t = sampleTag();
    auto expectUntouched = [&](const std::string& path, const std::string& original) {
        EXPECT_FALSE(t.saveToFile(path));
        EXPECT_EQ(bytesOf(path), original);
    };

    EXPECT_FALSE(t.saveToFile(dir.file("vanished.mp3")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("vanished.mp3")));

    // Size bytes that are not syncsafe do not say where the audio starts.
    const std::string malformed = "ID3\3\0\0\0\0\x08\x80"s + std::string(1100, '\0') + kAudio;
    test::writeFile(dir.file("malformed.mp3"), malformed);
    expectUntouched(dir.file("malformed.mp3"), malformed);

    test::writeFile(dir.file("tiny.mp3"), "ID3"s);
    expectUntouched(dir.file("tiny.mp3"), "ID3");

    // A folder where no new file can be made (a rewrite is needed) ...
    std::filesystem::create_directory(dir.file("locked"));
    test::writeFile(dir.file("locked/a.mp3"), kAudio);
    // ... and a read-only file whose old tag has room (written in place).
    const std::string roomy = oldTag(3, 2048) + kAudio;
    test::writeFile(dir.file("readonly.mp3"), roomy);
    ::chmod(dir.file("readonly.mp3").c_str(), 0444);
    ::chmod(dir.file("locked").c_str(), 0555);
    {
        test::Unprivileged unprivileged;
        expectUntouched(dir.file("locked/a.mp3"), kAudio);
        expectUntouched(dir.file("readonly.mp3"), roomy);
    }
    ::chmod(dir.file("locked").c_str(), 0755);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("locked")),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace sonomorph
