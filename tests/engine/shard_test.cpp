// Shards of a batch: the K/N argument, the stable hash, what a source is sharded by, and
// that the shards of a list split it with nothing left out and nothing twice.
#include "engine/shard.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace sonomorph {
namespace {

struct ShardText {
    const char* text;
    bool valid;
    int32_t index;
    int32_t count;
};

class ParseShard : public ::testing::TestWithParam<ShardText> {};

// Each row gives the text and whether parsing must succeed; index and count are compared only for
// the rows that parse.
TEST_P(ParseShard, TakesKOfNWithKFromOneToN) {
    const ShardText& c = GetParam();
    std::string error;
    const auto shard = parseshard(c.text, error);
    // ASSERT rather than EXPECT, so a wrong result stops the test before the optional is
    // dereferenced below.
    ASSERT_EQ(shard.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(shard->index, c.index);
        EXPECT_EQ(shard->count, c.count);
        EXPECT_TRUE(error.empty());
    } else {
        // A rejected text must leave a message that names the option, so the user can tell which
        // argument was wrong.
        EXPECT_NE(error.find("--shard"), std::string::npos) << error;
    }
}

// Only K/N with 1 ≤ K ≤ N passes. Rejected are a zero or negative part, K above N, a missing part,
// trailing or inner characters such as "x", a space or a second slash, letters, empty text, and
// numbers too big for int32_t.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseShard,
    ::testing::Values(ShardText{"1/1", true, 1, 1}, ShardText{"3/3", true, 3, 3},
                      ShardText{"2/16", true, 2, 16}, ShardText{"0/3", false, 0, 0},
                      ShardText{"4/3", false, 0, 0}, ShardText{"1/0", false, 0, 0},
                      ShardText{"-1/3", false, 0, 0}, ShardText{"1/-3", false, 0, 0},
                      ShardText{"3", false, 0, 0}, ShardText{"1/", false, 0, 0},
                      ShardText{"/3", false, 0, 0}, ShardText{"1/3x", false, 0, 0},
                      ShardText{"1 /3", false, 0, 0}, ShardText{"1/3/5", false, 0, 0},
                      ShardText{"a/b", false, 0, 0}, ShardText{"", false, 0, 0},
                      ShardText{"99999999999/99999999999", false, 0, 0}));

TEST(Fnv1a, GivesTheReferenceValues) {
    // The published 64-bit FNV-1a test vectors.
    EXPECT_EQ(fnv1a(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(fnv1a("a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(fnv1a("foobar"), 0x85944171F73967E8ull);
    // Bytes above 0x7F count as unsigned, whatever the sign of char.
    EXPECT_NE(fnv1a("\xC3\xA9"), fnv1a("\x43\x29"));
}

// The name becomes the suffix of the test's name through the lambda at the end of the
// instantiation.
struct KeyCase {
    const char* name;
    TFilesItem item;
    std::string folder;
    std::string key;
};

TFilesItem file(std::string path) {
    TFilesItem item;
    item.filename = std::move(path);
    return item;
}

// A track of a cue sheet: the audio path plus the sheet and the track number in it.
TFilesItem track(std::string audio, std::string sheet, int32_t number) {
    TFilesItem item = file(std::move(audio));
    item.cuesheet = std::move(sheet);
    item.cuetrack = number;
    return item;
}

class ShardKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ShardKey, IsThePathBelowItsFolderOrTheFileName) {
    EXPECT_EQ(shardkey(GetParam().item, GetParam().folder), GetParam().key);
}

// The key is the path below the folder the source was found under, whether or not that folder ends
// in a slash, so the same layout under two mounts gives the same key. With no folder, or with one
// that matches only as a text prefix and not up to a slash, the key is the bare file name. A track
// is keyed by its sheet, not by its audio file.
INSTANTIATE_TEST_SUITE_P(
    Sources, ShardKey,
    ::testing::Values(KeyCase{"BelowTheFolder", file("/mnt/a/Music/Artist/x.flac"), "/mnt/a/Music",
                              "Artist/x.flac"},
                      KeyCase{"FolderWithSlash", file("/mnt/a/Music/Artist/x.flac"),
                              "/mnt/a/Music/", "Artist/x.flac"},
                      KeyCase{"OtherMountSameKey", file("/home/b/lib/Artist/x.flac"), "/home/b/lib",
                              "Artist/x.flac"},
                      KeyCase{"NamedDirectly", file("/mnt/a/Music/Artist/x.flac"), "", "x.flac"},
                      KeyCase{"PrefixOfAFolderNameIsNotBelow", file("/mnt/a/Music2/x.flac"),
                              "/mnt/a/Music", "x.flac"},
                      KeyCase{"TrackGoesByItsSheet", track("/m/Album/a.flac", "/m/Album/a.cue", 3),
                              "/m", "Album/a.cue"},
                      KeyCase{"TrackOfASheetNamedDirectly",
                              track("/m/Album/a.flac", "/m/Album/a.cue", 1), "", "a.cue"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeepShard, EveryCheckedEntryFallsInExactlyOneShardAndUncheckedOnesStayOut) {
    constexpr int kCount = 3;
    std::unordered_map<std::string, std::string> foundunder;
    std::vector<TFilesItem> items;
    // 300 files spread over 17 artist folders; i % 50 == 7 unchecks i = 7, 57, …, 257, which is
    // six files.
    for (int i = 0; i < 300; ++i) {
        TFilesItem item =
            file("/lib/Artist" + std::to_string(i % 17) + "/t" + std::to_string(i) + ".wav");
        item.checked = i % 50 != 7;  // a few the user unchecked
        foundunder[item.filename] = "/lib";
        items.push_back(item);
    }
    // The tracks of one sheet, found in the scan as their sheet.
    for (int n = 1; n <= 12; ++n)
        items.push_back(track("/lib/Album/cd.flac", "/lib/Album/cd.cue", n));
    foundunder["/lib/Album/cd.cue"] = "/lib";

    // The track number is part of the id because the twelve tracks have the same filename.
    std::map<std::string, int> taken;  // "file#track" -> shards that kept it
    std::vector<int> sizes;
    // Each shard starts from a fresh list of the same items, as separate runs would.
    for (int k = 1; k <= kCount; ++k) {
        TFileList list;
        std::vector<TFileEntry> entries;
        for (const auto& item : items) entries.push_back(list.append(item));
        // keepshard unchecks what falls outside shard k and returns how many stay checked.
        const int kept = keepshard(list, TShard{k, kCount}, foundunder);
        EXPECT_EQ(kept, list.countChecked());
        EXPECT_EQ(list.size(), items.size()) << "entries outside the shard stay listed";
        std::set<bool> albumChecked;
        for (const auto& e : entries) {
            const TFilesItem item = list.get(e);
            if (!item.cuesheet.empty()) albumChecked.insert(item.checked);
            if (item.checked) ++taken[item.filename + "#" + std::to_string(item.cuetrack)];
        }
        // A set of size one means all twelve tracks share a single checked state.
        EXPECT_EQ(albumChecked.size(), 1u) << "an album is split between shards";
        sizes.push_back(kept);
    }
    int checked = 0;
    for (const auto& item : items) {
        const std::string id = item.filename + "#" + std::to_string(item.cuetrack);
        if (!item.checked) {
            // An entry the user unchecked must not be brought back by any shard.
            EXPECT_FALSE(taken.contains(id)) << id;
            continue;
        }
        ++checked;
        EXPECT_EQ(taken[id], 1) << id;
    }
    // The shard sizes add up to the checked count, with no overlap and no gap.
    EXPECT_EQ(sizes[0] + sizes[1] + sizes[2], checked);
    // A hash worth the name spreads them: no shard is idle or holds most of them.
    for (const int size : sizes) {
        EXPECT_GT(size, checked / 5);
        EXPECT_LT(size, checked / 2);
    }
}

TEST(KeepShard, OneShardOfOneKeepsEverything) {
    TFileList list;
    for (int i = 0; i < 20; ++i) list.append(file("/x/" + std::to_string(i) + ".wav"));
    // With one shard, every entry is kept even though no source folders are known.
    EXPECT_EQ(keepshard(list, TShard{1, 1}, {}), 20);
    EXPECT_EQ(list.countChecked(), 20);
}

}  // namespace
}  // namespace sonomorph
