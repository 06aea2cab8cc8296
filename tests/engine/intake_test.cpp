// File intake: addfile with duplicates and playlists, and the folder scan.
#include "engine/intake.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "jobkit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

class IntakeTest : public ::testing::Test {
  protected:
    void SetUp() override { useTestReader(manager); }

    std::string source(const std::string& name, SourceRecipe recipe = {}) {
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        writeSource(path, recipe);
        return path;
    }
    std::string text(const std::string& name, const std::string& content) {
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, content);
        return path;
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : list.entries()) out.insert(list.get(e).filename);
        return out;
    }

    TempDir dir;
    TFileList list;
    TDecManager manager;
    TIntake intake{list, manager};
    TestFrontEnd fe;
};

TEST(FormatDuration, ShowsHoursMinutesSecondsWithTheHourGrowing) {
    const std::pair<int, std::string> cases[] = {{0, "00:00:00"},      {59, "00:00:59"},
                                                 {61, "00:01:01"},     {3661, "01:01:01"},
                                                 {359999, "99:59:59"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatduration(seconds), text);
}

TEST_F(IntakeTest, AddsOneCheckedReadyEntryWithTheReadersFacts) {
    SourceRecipe recipe;
    recipe.frames = 44100 * 75;
    recipe.bits = 24;
    const std::string path = source("My.Song.tst", recipe);
    EXPECT_EQ(intake.addfile(path), 1);
    ASSERT_EQ(list.size(), 1u);
    const auto item = list.get(list.at(0));
    EXPECT_EQ(item.name, "My.Song");
    EXPECT_EQ(item.filename, path);
    EXPECT_EQ(item.format, "Test 24 bit");
    EXPECT_EQ(item.duration, "00:01:15");
    EXPECT_EQ(item.status, "Ready");
    EXPECT_TRUE(item.checked);
}

TEST_F(IntakeTest, DuplicatesAreExactPathsOnly) {
    const std::string path = source("a.tst");
    const std::string upper = source("A.tst");
    EXPECT_EQ(intake.addfile(path), 1);
    EXPECT_EQ(intake.addfile(path), 0);
    EXPECT_EQ(intake.addfile(upper), 1);  // another name, even if it only differs in case
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(IntakeTest, UnusableFilesAreSkippedSilently) {
    SourceRecipe invalid;
    invalid.invalid = true;
    EXPECT_EQ(intake.addfile(source("bad.tst", invalid)), 0);
    EXPECT_EQ(intake.addfile(dir.file("missing.tst")), 0);
    EXPECT_EQ(intake.addfile(text("notes.txt", "x")), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(IntakeTest, M3uAddsItsFileEntriesResolvedEveryWay) {
    const std::string abs = source("music/abs.tst");
    const std::string rel = source("lists/rel.tst");
    const std::string sub = source("lists/sub dir/win.tst");
    const std::string root = source("music/root.tst");
    const std::string drive = source("music/drive.tst");
    source("lists/#hash.tst");
    source("lists/HTTP:/example.com/stream.tst");  // so that a URL line would name a file
    const std::string list1 =
        text("lists/a.m3u",
             "#EXTM3U\r\n"
             "#EXTINF:123,Comment line\r\n"
             "\r\n" +
                 abs + "\r\n" +
                 "rel.tst\r\n"
                 "sub dir\\win.tst\r\n" +
                 backslashed(root) + "\r\n" + "C:" + backslashed(drive) + "\r\n" +
                 "HTTP://example.com/stream.tst\r\n"
                 "missing.tst\r\n"
                 "#hash.tst\n" +
                 " rel.tst\n");  // not trimmed: names a file that does not exist
    EXPECT_EQ(intake.addfile(list1), 5);
    EXPECT_EQ(names(),
              (std::set<std::string>{abs, rel, dir.file("lists/sub dir/win.tst"), root, drive}));
}

TEST_F(IntakeTest, PlaylistsExpandEachOnceWhateverPointsBack) {
    const std::string a = source("a.tst");
    const std::string b = source("b.tst");
    const std::string c = source("deep/c.tst");
    text("self.m3u", "a.tst\nself.m3u\n./self.m3u\n" + dir.file("self.m3u") + "\n");
    text("one.m3u", "a.tst\ntwo.m3u\n");
    text("two.m3u", "b.tst\none.m3u\ndeep/three.pls\n");
    text("deep/three.pls",
         "[playlist]\nNumberOfEntries=2\nFile1=c.tst\nFile2=../deep/../one.m3u\n");
    text("deep/loop.m3u", "../deep/loop.m3u\n../deep/./loop.m3u\nc.tst\n");

    EXPECT_EQ(intake.addfile(dir.file("self.m3u")), 1);
    EXPECT_EQ(names(), std::set<std::string>{a});
    list.clear();
    EXPECT_EQ(intake.addfile(dir.file("one.m3u")), 3);
    EXPECT_EQ(names(), (std::set<std::string>{a, b, c}));
    list.clear();
    EXPECT_EQ(intake.addfile(dir.file("deep/loop.m3u")), 1);
    // Once one expansion is over, the playlist can be expanded again.
    list.clear();
    EXPECT_EQ(intake.addfile(dir.file("one.m3u")), 3);
}

TEST_F(IntakeTest, PlsReadsFileKeysUpToTheCountAndResolvesRootEntriesTwoWays) {
    const std::string zero = source("p/zero.tst");
    const std::string one = source("p/one.tst");
    const std::string two = source("p/sub/two.tst");
    const std::string abs = source("q/abs.tst");
    const std::string rootOnly = source("p/rootonly.tst");
    const std::string beyond = source("p/beyond.tst");
    source("p/http:/example.com/beyond.tst");  // so that the URL would name a file
    const std::string pls =
        text("p/list.pls",
             "[other]\r\nFile3=beyond.tst\r\n"
             "[Playlist]\r\n"
             "numberofentries = 5\r\n"
             "File0=zero.tst\r\n"
             "File01=beyond.tst\r\n"  // not the key File1
             "FILE1 = one.tst \r\n"
             "File2=" +
                 backslashed(abs) +
                 "\r\n"
                 "File3=\\sub\\two.tst\r\n"  // not at the root: below the playlist's folder
                 "File4=" +
                 backslashed(rootOnly) +
                 "\r\n"
                 "File5=http://example.com/beyond.tst\r\n"
                 "File6=beyond.tst\r\n");
    EXPECT_EQ(intake.addfile(pls), 5);
    EXPECT_EQ(names(), (std::set<std::string>{zero, one, abs, two, rootOnly}));
    EXPECT_FALSE(names().contains(beyond));
}

TEST_F(IntakeTest, PlsWithoutANonNegativeCountAddsNothing) {
    source("a.tst");
    EXPECT_EQ(intake.addfile(text("none.pls", "[playlist]\nFile1=a.tst\n")), 0);
    EXPECT_EQ(intake.addfile(text("neg.pls", "[playlist]\nNumberOfEntries=-1\nFile0=a.tst\n")), 0);
    EXPECT_EQ(intake.addfile(text("huge.pls",
                                  "[playlist]\nNumberOfEntries=2147483647\n"
                                  "File2000000000=a.tst\n")),
              1);
}

TEST_F(IntakeTest, AddItemTakesSupportedFilesFoldersAndPlaylistsOnlyWhenAsked) {
    const std::string a = source("a.tst");
    source("b.tst");
    const std::string m3u = text("l.m3u", "b.tst\n");
    fs::create_directories(dir.file("folder"));
    std::vector<std::string> folders;
    EXPECT_EQ(intake.additem(a, folders, false), 1);
    EXPECT_EQ(intake.additem(m3u, folders, false), -1);
    EXPECT_EQ(intake.additem(m3u, folders, true), 1);
    EXPECT_EQ(intake.additem(dir.file("folder"), folders, true), 0);
    EXPECT_EQ(intake.additem(text("x.txt", ""), folders, true), -1);
    EXPECT_EQ(folders, std::vector<std::string>{dir.file("folder")});
}

class ScanTest : public IntakeTest {
  protected:
    void SetUp() override {
        IntakeTest::SetUp();
        top = source("top.tst");
        hidden = source(".hidden.tst");
        nested = source("sub/deeper/nested.tst");
        text("sub/readme.txt", "");
        fs::create_directories(dir.file("folder.tst"));  // a folder, not a file
    }
    std::set<std::string> scan(bool recurse, const std::atomic<bool>& cancelled) {
        std::set<std::string> seen;
        scanfolder(
            dir.path().string(), recurse, cancelled, manager,
            [&](const std::string& p) { seen.insert(p); }, fe);
        return seen;
    }
    std::string top, hidden, nested;
    std::atomic<bool> notCancelled{false};
};

TEST_F(ScanTest, WithoutRecursionOnlyTheFolderItself) {
    EXPECT_EQ(scan(false, notCancelled), (std::set<std::string>{top, hidden}));
}

TEST_F(ScanTest, WithRecursionEverySubfolderToo) {
    EXPECT_EQ(scan(true, notCancelled), (std::set<std::string>{top, hidden, nested}));
}

TEST_F(ScanTest, LinkedFoldersThatLoopAreWalkedOnce) {
    ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("sub/deeper/up").c_str()), 0);
    ASSERT_EQ(::symlink("../..", dir.file("sub/deeper/rel").c_str()), 0);
    EXPECT_EQ(scan(true, notCancelled), (std::set<std::string>{top, hidden, nested}));
}

TEST_F(ScanTest, CancelledScanStops) {
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(scan(true, cancelled).empty());
    std::atomic<bool> later{false};
    std::set<std::string> seen;
    scanfolder(
        dir.path().string(), true, later, manager,
        [&](const std::string& p) {
            seen.insert(p);
            later = true;
        },
        fe);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ScanTest, AFileThatCannotBeAddedIsReportedAndTheScanGoesOn) {
    std::set<std::string> seen;
    scanfolder(
        dir.path().string() + "/", true, notCancelled, manager,
        [&](const std::string& p) {
            if (p == top) throw std::runtime_error("boom");
            seen.insert(p);
        },
        fe);
    EXPECT_EQ(seen, (std::set<std::string>{hidden, nested}));
    ASSERT_EQ(fe.messages_.size(), 1u);
    EXPECT_EQ(fe.messages_[0].title, "Error!");
    EXPECT_EQ(fe.messages_[0].text, "Could not add file: " + top);
    EXPECT_EQ(fe.messages_[0].icon, MessageIcon::Error);
}

TEST_F(ScanTest, MissingFolderYieldsNothing) {
    std::set<std::string> seen;
    scanfolder(
        dir.file("nope"), true, notCancelled, manager,
        [&](const std::string& p) { seen.insert(p); }, fe);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ScanTest, ScanThreadAddsOnTheMainThreadAndEndsThroughOnTerminate) {
    std::atomic<bool> cancelled{false};
    const auto mainThread = std::this_thread::get_id();
    bool terminatedOnMain = false;
    CThread scan({dir.path().string(), dir.file("sub")}, false, manager, intake, fe, cancelled,
                 [&] {
                     terminatedOnMain = std::this_thread::get_id() == mainThread;
                     fe.jobEnded();  // lets pump() return
                 });
    scan.Start();
    fe.pump();
    scan.WaitFor();
    EXPECT_TRUE(terminatedOnMain);
    EXPECT_EQ(names(), (std::set<std::string>{top, hidden}));
}

}  // namespace
}  // namespace sonomorph
