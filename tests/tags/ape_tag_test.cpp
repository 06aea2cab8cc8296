/*
 * Checks the APE tag reader and writer against mutagen, which serves as the reference: mutagen
 * writes tags the reader must read, and it reads back what saveToFile wrote. Python snippets print
 * items joined by the separator bytes 0x1e (name from value) and 0x1f (end of item), and helpers
 * split that output into TAPETag::Field lists for direct comparison. Further tests cover shared
 * sample files, the layouts of tags behind the audio that a save must keep or replace, picture
 * items, unchanged decoded audio, and failed writes that must leave the file untouched.
 */
#include "tags/ape_tag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/tag_media.h"
#include "tags/id3v1.h"

namespace sonomorph {
namespace {

using test::TempDir;

// Reads the file as one byte string, so tests can compare it directly with the kAudio and tag
// strings they wrote.
std::string bytesOf(const std::string& path) {
    const auto v = test::readFile(path);
    return {v.begin(), v.end()};
}

// Filler bytes standing in for audio. Tests check that the first kAudio.size() bytes survive every
// save.
const std::string kAudio = std::string(3000, '\x42');

// A value as kept: its first 250 bytes without a UTF-8 character cut in two, then
// without control characters and spaces at either end.
std::string_view cutForTest(std::string_view value) {
    // Stops at 250 bytes. If byte 250 is a UTF-8 continuation byte (10xxxxxx), end moves back to
    // that character's lead byte, so the whole character is dropped. With 200 "é" (400 bytes),
    // byte 250 is a lead byte and end stays 250.
    if (value.size() > 250) {
        size_t end = 250;
        while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
        value = value.substr(0, end);
    }
    // The cast to unsigned keeps UTF-8 bytes of 0x80 and above from counting as "<= 32", so only
    // control bytes and spaces are trimmed.
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= 32)
        value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= 32) value.remove_suffix(1);
    return value;
}
// 3 + 30 + 94 + 1 = 128 bytes, the fixed ID3v1 size. The title is thirty 'T's, and the last byte
// is the genre.
const std::string kID3v1 = "TAG" + std::string(30, 'T') + std::string(94, '\0') + '\x11';

// Items of the file's APE tag as mutagen reads them: "name=value" lines, text items
// only, first of several values.
std::vector<TAPETag::Field> mutagenItems(const std::string& path) {
    // The script prints nothing when mutagen cannot open a tag, so such a file yields an empty
    // list. Binary items are skipped, and only the part before the first NUL of a multi-value text
    // is kept.
    const auto r = test::python(R"(
import sys
from mutagen.apev2 import APEv2, TEXT
try:
    t = APEv2(sys.argv[1])
except Exception:
    sys.exit(0)
for key, value in t.items():
    if value.kind == TEXT:
        sys.stdout.write(key + "\x1e" + str(value).split("\0")[0] + "\x1f")
)",
                                {path});
    std::vector<TAPETag::Field> items;
    // Every item ends in 0x1f, so each find succeeds and start lands just past the last item when
    // the loop ends.
    for (size_t start = 0; start < r.out.size();) {
        const size_t end = r.out.find('\x1f', start);
        const std::string item = r.out.substr(start, end - start);
        const size_t sep = item.find('\x1e');
        items.push_back({item.substr(0, sep), item.substr(sep + 1)});
        start = end + 1;
    }
    return items;
}

// Arguments after the path are taken in pairs (name, value). mutagen saves a fresh tag made only
// of these items.
void mutagenWrite(const std::string& path, const std::vector<std::string>& nameValues) {
    std::vector<std::string> args{path};
    args.insert(args.end(), nameValues.begin(), nameValues.end());
    test::python(R"(
import sys
from mutagen.apev2 import APEv2
t = APEv2()
it = iter(sys.argv[2:])
for name, value in zip(it, it):
    t[name] = value
t.save(sys.argv[1])
)",
                 args);
}

// The ID3v1 tag is appended after mutagen's save, so the APE tag must be found in front of the
// last 128 bytes.
TEST(APETag, ReadsWhatMutagenWritesBeforeAnID3v1Tag) {
    for (const bool withID3v1 : {false, true}) {
        SCOPED_TRACE(withID3v1 ? "with ID3v1" : "alone");
        TempDir dir;
        const std::string path = dir.file("a.mp3");
        test::writeFile(path, kAudio);
        mutagenWrite(path, {"Title", "Räksmörgås", "ARTIST", "日本語", "Album", "Album", "Track",
                            "7/12", "Year", "2004", "Genre", "Jazz", "Empty", ""});
        if (withID3v1) {
            auto bytes = test::readFile(path);
            bytes.insert(bytes.end(), kID3v1.begin(), kID3v1.end());
            test::writeFile(path, bytes);
        }
        TAPETag ape;
        ASSERT_TRUE(ape.readFromFile(path));
        EXPECT_TRUE(ape.exists);
        // A version of 2000 marks an APEv2 tag.
        EXPECT_EQ(ape.version, 2000u);
        // Compares the whole item list in order, not just single lookups, so extra, missing or
        // reordered items fail.
        EXPECT_EQ(ape.fields, mutagenItems(path));
        // Lookups ignore the case of the name, since "title", "Artist" and "TRACK" all match the
        // names as written.
        EXPECT_EQ(ape.getField("title"), "Räksmörgås");
        EXPECT_EQ(ape.getField("Artist"), "日本語");
        EXPECT_EQ(ape.getField("TRACK"), "7/12");
        // An item stored with an empty value and an item that does not exist both give "".
        EXPECT_EQ(ape.getField("Empty"), "");
        EXPECT_EQ(ape.getField("Missing"), "");
        if (withID3v1) {
            // Reading must not change the file, so the ID3v1 tag still ends it byte for byte.
            EXPECT_EQ(bytesOf(path).substr(bytesOf(path).size() - 128), kID3v1);
        }
    }
}

// 300 'x's are cut to 250. 200 "é"s are 400 bytes and are cut to 250 without splitting a
// character. "Next" must still be found, so the reader steps over each item by its stated full
// length, not by what it kept.
TEST(APETag, LongValuesKeepTheirFirst250BytesAndTheNextItemIsFound) {
    TempDir dir;
    const std::string path = dir.file("a.mp3");
    test::writeFile(path, kAudio);
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "é";
    mutagenWrite(path, {"Long", std::string(300, 'x'), "Accents", accents, "Next", "after"});
    TAPETag ape;
    ASSERT_TRUE(ape.readFromFile(path));
    EXPECT_EQ(ape.getField("Long"), std::string(250, 'x'));
    EXPECT_EQ(ape.getField("Accents"), accents.substr(0, 250));  // 125 whole characters
    EXPECT_EQ(ape.getField("Next"), "after");
}

TEST(APETag, ShortOrMissingFilesAreNotRead) {
    TempDir dir;
    // 20 bytes is less than the 32-byte APE footer, so no footer can even be looked for.
    test::writeFile(dir.file("short.ape"), std::string(20, 'x'));
    test::writeFile(dir.file("plain.ape"), kAudio);
    TAPETag ape;
    ape.appendField("stale", "x");
    EXPECT_FALSE(ape.readFromFile(dir.file("short.ape")));
    // A failed read still clears the fields left by earlier use.
    EXPECT_TRUE(ape.fields.empty());
    EXPECT_FALSE(ape.readFromFile(dir.file("missing.ape")));
    // A readable file without a tag counts as success, with exists false. Only short or missing
    // files fail.
    EXPECT_TRUE(ape.readFromFile(dir.file("plain.ape")));
    EXPECT_FALSE(ape.exists);
}

TEST(APETag, ReadsTheSharedFilesAsMutagenDoes) {
    // Broken tags among them: reading must end cleanly. One mutagen run reads them all:
    // per file its path, then its text items.
    std::vector<std::string> folders;
    for (const char* folder : {"apev2", "mp3", "ape", "mpc", "wv", "ofr", "tta"}) {
        folders.push_back(test::testdata(folder));
    }
    // One run covers every folder. Each file's record starts with 0x1d and its path, and each text
    // item follows after 0x1f.
    const auto r = test::python(R"(
import sys, glob, os
from mutagen.apev2 import APEv2, TEXT
for folder in sys.argv[1:]:
    for path in sorted(glob.glob(os.path.join(folder, "*"))):
        sys.stdout.write("\x1d" + path)
        try:
            t = APEv2(path)
        except Exception:
            continue
        for key, value in t.items():
            if value.kind == TEXT:
                sys.stdout.write("\x1f" + key + "\x1e" + str(value).split("\0")[0])
)",
                                folders);
    size_t files = 0;
    // Each record runs from one 0x1d to the next. The last record runs to the end of the output,
    // which is why npos is passed as the length.
    for (size_t start = r.out.find('\x1d'); start != std::string::npos;) {
        const size_t end = r.out.find('\x1d', start + 1);
        const std::string record =
            r.out.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        start = end;
        const size_t firstItem = record.find('\x1f');
        const std::string path = record.substr(0, firstItem);
        SCOPED_TRACE(path);
        ++files;
        TAPETag ape;
        if (!ape.readFromFile(path)) {
            // A failed read is allowed only for files shorter than the 32-byte footer.
            EXPECT_LT(std::filesystem::file_size(path), 32u);
            continue;
        }
        if (firstItem == std::string::npos) continue;  // mutagen found no tag
        EXPECT_TRUE(ape.exists);
        for (size_t p = firstItem; p != std::string::npos;) {
            const size_t q = record.find('\x1f', p + 1);
            const std::string item = record.substr(p + 1, q == std::string::npos ? q : q - p - 1);
            p = q;
            const size_t sep = item.find('\x1e');
            const std::string name = item.substr(0, sep), value = item.substr(sep + 1);
            // Items with empty names are not compared.
            if (name.empty()) continue;
            // mutagen gives whole values, so each is cut the way the reader keeps it (250 bytes,
            // whole characters, trimmed) before comparing.
            EXPECT_EQ(ape.getField(name), std::string(cutForTest(value))) << name;
        }
    }
    EXPECT_GT(files, 10u);  // the oracle did list the files
}

TEST(APETag, SharedFilesGiveTheirStatedItems) {
    struct Case {
        const char* file;
        const char* name;
        const char* value;
        uint32_t version;
    };
    // Single known items of particular sample files, checked by value beside the mutagen
    // comparison.
    const Case cases[] = {
        {"mp3/ape-v1.mp3", "REPLAYGAIN_ALBUM_GAIN", "-9.240000 dB", 2000},
        {"mp3/APEv2+Lyrics3v2.mp3", "REPLAYGAIN_TRACK_GAIN", "+0.540000 dB", 2000},
        {"mp3/APEv2+Lyrics3v2.mp3", "MP3GAIN_UNDO", "+004,+004,N", 2000},
        {"mp3/v2.4-ape.mp3", "APE_TAGS_SUCK", "1", 2000},
        {"mp3/full_test.mp3", "Artist", "Baz artist", 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TAPETag ape;
        ASSERT_TRUE(ape.readFromFile(test::testdata(c.file)));
        EXPECT_TRUE(ape.exists);
        EXPECT_EQ(ape.version, c.version);
        // An empty name skips the value check and keeps only the existence and version checks.
        if (*c.name) {
            EXPECT_EQ(ape.getField(c.name), c.value);
        }
    }
}

// What saveToFile replaces and what it keeps, for the layouts a file can have.
struct SaveCase {
    const char* name;
    // Bytes written after kAudio before the save, such as old APE, Lyrics3 and ID3v1 tags in the
    // order they sit in a file.
    std::string before;  // bytes behind the audio: old tags
    bool keepsID3v1;
    bool keepsLyrics3;
};

class APETagSave : public testing::TestWithParam<SaveCase> {};

// The file starts empty, so its bytes afterwards are exactly the APE tag mutagen saved, ready to
// splice in as an old tag.
std::string mutagenTagBytes(const std::vector<std::string>& nameValues) {
    TempDir dir;
    test::writeFile(dir.file("t"), std::string());
    mutagenWrite(dir.file("t"), nameValues);
    return bytesOf(dir.file("t"));
}

// Placed between an old APE tag and an ID3v1 tag. A save must keep it and put the new APE tag in
// front of it.
const std::string kLyrics3 = "LYRICSBEGININD0000210000021LYRICS200";

TEST_P(APETagSave, ReplacesTheTagAndKeepsEverythingElse) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("a.mp3");
    test::writeFile(path, kAudio + c.before);

    TAPETag ape;
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"Title", "Пётр Ильич"},
                                                          {"Artist", ""},
                                                          {"Album", "Album"},
                                                          {"Track", "7/12"},
                                                          {"Year", ""},
                                                          {"Genre", "Jazz"}}) {
        ape.appendField(name, value);
    }
    ASSERT_TRUE(ape.saveToFile(path));

    const std::string after = bytesOf(path);
    EXPECT_EQ(after.substr(0, kAudio.size()), kAudio);
    // mutagen must find exactly our items, in our order.
    EXPECT_EQ(mutagenItems(path), ape.fields);
    TAPETag back;
    ASSERT_TRUE(back.readFromFile(path));
    EXPECT_EQ(back.fields, ape.fields);
    EXPECT_EQ(back.version, 2000u);
    // Header, six items and footer.
    size_t items = 0;
    // Each item takes 4 bytes of value length, 4 of flags, the name, a NUL after the name, and the
    // value: 9 bytes plus name and value.
    for (const auto& f : ape.fields) items += f.name.size() + f.value.size() + 9;
    // Only these trailing tags stay. An old APE tag is replaced, so it adds nothing to the size.
    const size_t tail = (c.keepsID3v1 ? 128 : 0) + (c.keepsLyrics3 ? kLyrics3.size() : 0);
    // Audio, a 32-byte header, the items, a 32-byte footer, then whatever trailing tags were kept.
    EXPECT_EQ(after.size(), kAudio.size() + 32 + items + 32 + tail);
    TID3v1 v1;
    ASSERT_TRUE(v1.readFromFile(path));
    EXPECT_EQ(v1.exists, c.keepsID3v1);
    EXPECT_EQ(v1.hasLyrics3, c.keepsLyrics3);
    if (c.keepsID3v1) {
        EXPECT_EQ(after.substr(after.size() - 128), kID3v1);
    }
}

// The lambda names each case after its name field, so failures show the layout.
INSTANTIATE_TEST_SUITE_P(
    Layouts, APETagSave,
    testing::Values(
        SaveCase{"NoTags", "", false, false}, SaveCase{"ID3v1Only", kID3v1, true, false},
        SaveCase{"OldApeTag", mutagenTagBytes({"Title", "old", "Comment", "gone"}), false, false},
        SaveCase{"OldApeTagAndID3v1", mutagenTagBytes({"Title", "old", "Comment", "gone"}) + kID3v1,
                 true, false},
        SaveCase{"OldApeTagLyrics3AndID3v1", mutagenTagBytes({"Title", "old"}) + kLyrics3 + kID3v1,
                 true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Item names are unique, so pictures of one type (MP4 covers all come as front covers)
// take the free picture names in turn; mutagen and our reader find each one whole. Past
// the 21 names there is no room.
TEST(APETag, PicturesOfOneTypeEachKeepAnItem) {
    // There are 23 pictures against kApePictureTypes names (21 per the comment above), so the last
    // two cannot be stored.
    TempDir dir;
    const std::string path = dir.file("a.ape");
    test::writeFile(path, kAudio);
    TAPETag ape;
    ape.appendField("Title", "T");
    for (int i = 0; i < 23; ++i) {
        TPicture picture;
        picture.description = "d" + std::to_string(i);
        picture.data = "picture " + std::to_string(i);
        ape.appendPicture(picture);
    }
    ASSERT_TRUE(ape.saveToFile(path));

    std::vector<std::string> want;
    // The first takes the front cover's name, the others the free names in type order.
    for (uint32_t type = 0; type < kApePictureTypes; ++type) {
        // Picture 0 takes the front cover's name. Types below kFrontCover get pictures 1 to
        // kFrontCover, and types above keep their own number, so pictures 0 to kApePictureTypes-1
        // are stored and no higher index is.
        const uint32_t picture = type == kFrontCover ? 0 : type < kFrontCover ? type + 1 : type;
        want.push_back(apePictureName(type) + "=d" + std::to_string(picture) + "|picture " +
                       std::to_string(picture));
    }
    std::sort(want.begin(), want.end());
    // A binary picture item holds the description, a NUL, then the data. The script shows the NUL
    // as '|' to match the strings in want.
    const auto r = test::python(R"(
import sys
from mutagen.apev2 import APEv2, BINARY
for key, value in sorted(APEv2(sys.argv[1]).items()):
    if value.kind == BINARY:
        print(key + '=' + bytes(value).decode().replace('\0', '|'))
)",
                                {path});
    std::vector<std::string> got;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) got.push_back(line);
    // Both lists are sorted, so only the set of items is compared, not their order in the file.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << r.err;

    TAPETag back;
    TPictureList read;
    ASSERT_TRUE(back.readFromFile(path, &read));
    ASSERT_EQ(read.pictures.size(), kApePictureTypes);
    for (const auto& p : read.pictures)
        EXPECT_EQ(p.data, "picture " + p.description.substr(1)) << p.description;
}

TEST(APETag, TagWritesLeaveTheDecodedAudioAlone) {
    TempDir dir;
    // A made-up MP3 and a copy of a shared APE file are used, so the shared file itself is never
    // written.
    const std::string mp3 = test::makeMp3(dir, "a.mp3", 44100, 2, {"-b", "128"}, 1.0);
    const std::string ape = test::copyTestdata(dir, "ape/full.ape");
    for (const auto& path : {mp3, ape}) {
        SCOPED_TRACE(path);
        const auto pcm = test::ffmpegDecode(path, "s16le");
        ASSERT_FALSE(pcm.empty());
        TAPETag tag;
        tag.appendField("Title", "Ünïcode title");
        tag.appendField("Track", "3");
        ASSERT_TRUE(tag.saveToFile(path));
        // Decoding the same PCM before and after the save shows the tag write touched no audio
        // bytes.
        EXPECT_EQ(test::ffmpegDecode(path, "s16le"), pcm);
        bool seen = false;
        for (const auto& item : mutagenItems(path)) {
            if (item.name == "Title") {
                EXPECT_EQ(item.value, "Ünïcode title");
                seen = true;
            }
        }
        EXPECT_TRUE(seen);
        TAPETag back;
        ASSERT_TRUE(back.readFromFile(path));
        EXPECT_EQ(back.getField("Title"), "Ünïcode title");
    }
}

TEST(APETag, FailedWritesLeaveTheFileAsItWas) {
    TempDir dir;
    TAPETag tag;
    tag.appendField("Title", "new");

    // The file has gone before the write.
    EXPECT_FALSE(tag.saveToFile(dir.file("vanished.mp3")));
    // A failed save of a missing path must not create the file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("vanished.mp3")));

    // A footer stating a tag larger than the file.
    std::string bogus = mutagenTagBytes({"Title", "old"});
    // The size field of the 32-byte footer sits 12 bytes into it (after the 8-byte preamble and
    // 4-byte version), which is 20 bytes from the end of the file. It is overwritten here.
    bogus.replace(bogus.size() - 20, 4, std::string("\xFF\xFF\xFF\x0F", 4));
    test::writeFile(dir.file("bogus.mp3"), kAudio + bogus);
    EXPECT_FALSE(tag.saveToFile(dir.file("bogus.mp3")));
    EXPECT_EQ(bytesOf(dir.file("bogus.mp3")), kAudio + bogus);

    // A folder where no new file can be made.
    std::filesystem::create_directory(dir.file("locked"));
    const std::string locked = dir.file("locked/a.mp3");
    const std::string original = kAudio + mutagenTagBytes({"Title", "old"}) + kID3v1;
    test::writeFile(locked, original);
    ::chmod(dir.file("locked").c_str(), 0555);
    {
        test::Unprivileged unprivileged;
        EXPECT_FALSE(tag.saveToFile(locked));
    }
    ::chmod(dir.file("locked").c_str(), 0755);
    EXPECT_EQ(bytesOf(locked), original);
    // Exactly one entry remains in the folder, so the failed save left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("locked")),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace sonomorph
