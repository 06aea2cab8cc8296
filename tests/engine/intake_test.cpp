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

// Turns every slash into a backslash, so playlists can name real paths in Windows style that
// intake must resolve.
std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Each test gets its own temporary folder, file list, reader manager and intake, so nothing
// carries over between tests.
class IntakeTest : public ::testing::Test {
  protected:
    // Registers the test reader so that the .tst sources written by source() can be opened.
    void SetUp() override { useTestReader(manager_); }

    // Creates missing parent folders first, so names like "sub/deeper/nested.tst" work, then
    // writes a source from the recipe and returns its full path.
    std::string source(const std::string& name, SourceRecipe recipe = {}) {
        const std::string path = dir_.file(name);
        fs::create_directories(fs::path(path).parent_path());
        writeSource(path, recipe);
        return path;
    }
    std::string text(const std::string& name, const std::string& content) {
        const std::string path = dir_.file(name);
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, content);
        return path;
    }
    // A set of filenames, so checks ignore list order.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : list_.entries()) out.insert(list_.get(e).filename);
        return out;
    }

    TempDir dir_;
    TFileList list_;
    TDecManager manager_;
    // Declared after list_ and manager_ because it is built from them and members are constructed
    // in declaration order; placed above them it would bind to objects not yet built.
    TIntake intake_{list_, manager_};
    TestFrontEnd fe_;
};

// Seconds split into hours, minutes and seconds, e.g. 3661 = 1 h 1 min 1 s; the hour field widens
// past two digits, so 360000 s reads 100:00:00.
TEST(FormatDuration, ShowsHoursMinutesSecondsWithTheHourGrowing) {
    const std::pair<int, std::string> cases[] = {{0, "00:00:00"},      {59, "00:00:59"},
                                                 {61, "00:01:01"},     {3661, "01:01:01"},
                                                 {359999, "99:59:59"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatduration(seconds), text);
}

// 75 s at 44100 Hz gives 00:01:15, and the name drops only the last extension, keeping "My.Song".
TEST_F(IntakeTest, AddsOneCheckedReadyEntryWithTheReadersFacts) {
    SourceRecipe recipe;
    recipe.frames = 44100 * 75;
    recipe.bits = 24;
    const std::string path = source("My.Song.tst", recipe);
    EXPECT_EQ(intake_.addfile(path), 1);
    ASSERT_EQ(list_.size(), 1u);
    const auto item = list_.get(list_.at(0));
    EXPECT_EQ(item.name, "My.Song");
    EXPECT_EQ(item.filename, path);
    EXPECT_EQ(item.format, "Test 24 bit");
    EXPECT_EQ(item.duration, "00:01:15");
    EXPECT_EQ(item.status, "Ready");
    EXPECT_TRUE(item.checked);
}

// Paths compare exactly: a repeat returns 0, while a name that differs only in case is a new
// entry.
TEST_F(IntakeTest, DuplicatesAreExactPathsOnly) {
    const std::string path = source("a.tst");
    const std::string upper = source("A.tst");
    EXPECT_EQ(intake_.addfile(path), 1);
    EXPECT_EQ(intake_.addfile(path), 0);
    EXPECT_EQ(intake_.addfile(upper), 1);  // another name, even if it only differs in case
    EXPECT_EQ(list_.size(), 2u);
}

// A sheet whose FILE differs in case and extension from the file present; its tracks
// replace the whole file's entry, and neither the sheet nor the file is added twice.
TEST_F(IntakeTest, CueSheetAddsItsTracksAndTheWholeFileGivesWay) {
    // A 10 s source whose stated length equals its frames, so track ends can be checked against
    // it.
    SourceRecipe recipe;
    recipe.frames = 44100 * 10;
    recipe.stated = recipe.frames;
    const std::string album = source("album.tst", recipe);
    // INDEX times are mm:ss:ff. Track 2 starts at its INDEX 01 (3 s), not its INDEX 00 (2 s), so
    // tracks run 0–3, 3–7 and 7–10 s, and the last ends at the file's end.
    const std::string sheet = text("album.cue",
                                   "TITLE \"Disc\"\r\nFILE \"ALBUM.wav\" WAVE\r\n"
                                   "TRACK 01 AUDIO\r\nTITLE \"One\"\r\nINDEX 01 00:00:00\r\n"
                                   "TRACK 02 AUDIO\r\nTITLE \"Two/Too\"\r\nINDEX 00 00:02:00\r\n"
                                   "INDEX 01 00:03:00\r\nTRACK 03 AUDIO\r\nINDEX 01 00:07:00\r\n");
    EXPECT_EQ(intake_.addfile(album), 1);
    // The three tracks replace the whole-file entry, so the list holds 3, and re-adding either the
    // sheet or the file adds nothing.
    EXPECT_EQ(intake_.addfile(sheet), 3);
    EXPECT_EQ(intake_.addfile(sheet), 0);
    EXPECT_EQ(intake_.addfile(album), 0);
    ASSERT_EQ(list_.size(), 3u);
    // Names are the track number and title, with the slash in "Two/Too" made an underscore;
    // untitled track 3 takes the source file's stem.
    const struct {
        const char* name;
        const char* duration;
    } want[] = {{"01 - One", "00:00:03"}, {"02 - Two_Too", "00:00:04"}, {"03 - album", "00:00:03"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto item = list_.get(list_.at(i));
        EXPECT_EQ(item.name, want[i].name);
        EXPECT_EQ(item.duration, want[i].duration);
        EXPECT_EQ(item.filename, album);
        EXPECT_EQ(item.cuesheet, sheet);
        EXPECT_EQ(item.cuetrack, static_cast<int32_t>(i + 1));
        EXPECT_EQ(item.status, "Ready");
        EXPECT_TRUE(item.checked);
        EXPECT_EQ(namingsource(item), dir_.file(std::string(want[i].name) + ".cue"));
    }
}

TEST_F(IntakeTest, CueSheetMissingFileOrIndexPastTheEnd) {
    // A sheet whose FILE is missing gives one failed entry for the sheet, not one per track, with
    // a note naming both files.
    const std::string lost = text("lost.cue",
                                  "FILE nowhere.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 "
                                  "00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n");
    EXPECT_EQ(intake_.addfile(lost), 1);
    ASSERT_EQ(list_.size(), 1u);
    auto item = list_.get(list_.at(0));
    EXPECT_EQ(item.status, "Failed!");
    EXPECT_EQ(item.note, "nowhere.wav named by lost.cue is missing");
    // Adding the sheet again returns 0 even though its only entry failed.
    EXPECT_EQ(intake_.addfile(lost), 0);
    list_.clear();

    SourceRecipe recipe;
    recipe.frames = 44100 * 10;
    recipe.stated = recipe.frames;
    source("short.tst", recipe);
    // Track 2 starts at 12 s in a 10 s file: track 1 is cut at the file's end, keeps Ready and
    // gets a note, while track 2 fails with the file's length in the same mm:ss:ff form.
    const std::string sheet = text("short.cue",
                                   "FILE short.tst WAVE\nTRACK 01 AUDIO\nINDEX 01 "
                                   "00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:12:00\n");
    EXPECT_EQ(intake_.addfile(sheet), 2);
    ASSERT_EQ(list_.size(), 2u);
    item = list_.get(list_.at(0));
    EXPECT_EQ(item.status, "Ready");
    EXPECT_EQ(item.duration, "00:00:10");
    EXPECT_EQ(item.note, "the next index lies past the end of short.tst; cut at its end");
    item = list_.get(list_.at(1));
    EXPECT_EQ(item.status, "Failed!");
    EXPECT_EQ(item.note, "track 2 starts at 00:12:00, past the end of short.tst (00:10:00)");
}

// An invalid source, a missing path and an unsupported extension each return 0 and leave the list
// empty.
TEST_F(IntakeTest, UnusableFilesAreSkippedSilently) {
    SourceRecipe invalid;
    invalid.invalid = true;
    EXPECT_EQ(intake_.addfile(source("bad.tst", invalid)), 0);
    EXPECT_EQ(intake_.addfile(dir_.file("missing.tst")), 0);
    EXPECT_EQ(intake_.addfile(text("notes.txt", "x")), 0);
    EXPECT_TRUE(list_.empty());
}

TEST_F(IntakeTest, M3uAddsItsFileEntriesResolvedEveryWay) {
    const std::string abs = source("music/abs.tst");
    const std::string rel = source("lists/rel.tst");
    const std::string sub = source("lists/sub dir/win.tst");
    const std::string root = source("music/root.tst");
    const std::string drive = source("music/drive.tst");
    source("lists/#hash.tst");
    // Makes a real path that the URL line would name if read as relative, so its absence shows
    // that the URL line itself is skipped.
    source("lists/HTTP:/example.com/stream.tst");  // so that a URL line would name a file
    // Lines starting with # are skipped even when such a file exists, as are the blank line, the
    // URL, the missing file and the untrimmed " rel.tst". The rest resolve as absolute, relative
    // to the playlist's folder, relative with backslashes, a backslashed root path, and a drive
    // letter before one.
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
    EXPECT_EQ(intake_.addfile(list1), 5);
    EXPECT_EQ(names(),
              (std::set<std::string>{abs, rel, dir_.file("lists/sub dir/win.tst"), root, drive}));
}

TEST_F(IntakeTest, PlaylistsExpandEachOnceWhateverPointsBack) {
    const std::string a = source("a.tst");
    const std::string b = source("b.tst");
    const std::string c = source("deep/c.tst");
    // self.m3u names itself three ways, one.m3u and two.m3u name each other, three.pls leads back
    // to one.m3u through a ../ detour, and loop.m3u names itself through ./ and ../ forms.
    text("self.m3u", "a.tst\nself.m3u\n./self.m3u\n" + dir_.file("self.m3u") + "\n");
    text("one.m3u", "a.tst\ntwo.m3u\n");
    text("two.m3u", "b.tst\none.m3u\ndeep/three.pls\n");
    text("deep/three.pls",
         "[playlist]\nNumberOfEntries=2\nFile1=c.tst\nFile2=../deep/../one.m3u\n");
    text("deep/loop.m3u", "../deep/loop.m3u\n../deep/./loop.m3u\nc.tst\n");

    EXPECT_EQ(intake_.addfile(dir_.file("self.m3u")), 1);
    EXPECT_EQ(names(), std::set<std::string>{a});
    list_.clear();
    // one → two → three.pls → one adds a, b and c once each.
    EXPECT_EQ(intake_.addfile(dir_.file("one.m3u")), 3);
    EXPECT_EQ(names(), (std::set<std::string>{a, b, c}));
    list_.clear();
    EXPECT_EQ(intake_.addfile(dir_.file("deep/loop.m3u")), 1);
    // Once one expansion is over, the playlist can be expanded again.
    list_.clear();
    EXPECT_EQ(intake_.addfile(dir_.file("one.m3u")), 3);
}

TEST_F(IntakeTest, PlsReadsFileKeysUpToTheCountAndResolvesRootEntriesTwoWays) {
    const std::string zero = source("p/zero.tst");
    const std::string one = source("p/one.tst");
    const std::string two = source("p/sub/two.tst");
    const std::string abs = source("q/abs.tst");
    const std::string rootOnly = source("p/rootonly.tst");
    const std::string beyond = source("p/beyond.tst");
    source("p/http:/example.com/beyond.tst");  // so that the URL would name a file
    // Only the [Playlist] section counts, matched without regard to case; keys match without case,
    // with spaces around = and in the value trimmed, and File01 is not the key File1. File3's
    // leading backslash resolves below the playlist's folder, while File4 names an existing path
    // from the root.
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
    // Five entries: File0 through File4; File5's URL and File6 add nothing.
    EXPECT_EQ(intake_.addfile(pls), 5);
    EXPECT_EQ(names(), (std::set<std::string>{zero, one, abs, two, rootOnly}));
    EXPECT_FALSE(names().contains(beyond));
}

// With no count line or a negative count nothing is read, while a count near the 32-bit limit
// still reads a key as large as File2000000000.
TEST_F(IntakeTest, PlsWithoutANonNegativeCountAddsNothing) {
    source("a.tst");
    EXPECT_EQ(intake_.addfile(text("none.pls", "[playlist]\nFile1=a.tst\n")), 0);
    EXPECT_EQ(intake_.addfile(text("neg.pls", "[playlist]\nNumberOfEntries=-1\nFile0=a.tst\n")), 0);
    EXPECT_EQ(intake_.addfile(text("huge.pls",
                                   "[playlist]\nNumberOfEntries=2147483647\n"
                                   "File2000000000=a.tst\n")),
              1);
}

// additem returns the number of entries added, -1 for what it will not take (a playlist when not
// asked, an unsupported file), and 0 for a folder, which it appends to folders instead.
TEST_F(IntakeTest, AddItemTakesSupportedFilesFoldersAndPlaylistsOnlyWhenAsked) {
    const std::string a = source("a.tst");
    source("b.tst");
    const std::string m3u = text("l.m3u", "b.tst\n");
    fs::create_directories(dir_.file("folder"));
    std::vector<std::string> folders;
    EXPECT_EQ(intake_.additem(a, folders, false), 1);
    EXPECT_EQ(intake_.additem(m3u, folders, false), -1);
    EXPECT_EQ(intake_.additem(m3u, folders, true), 1);
    EXPECT_EQ(intake_.additem(dir_.file("folder"), folders, true), 0);
    EXPECT_EQ(intake_.additem(text("x.txt", ""), folders, true), -1);
    EXPECT_EQ(folders, std::vector<std::string>{dir_.file("folder")});
}

class ScanTest : public IntakeTest {
  protected:
    // The tree holds a hidden file, a file two folders down, an unsupported file and a folder with
    // a supported extension that must not be reported as a file.
    void SetUp() override {
        IntakeTest::SetUp();
        top_ = source("top.tst");
        hidden_ = source(".hidden.tst");
        nested_ = source("sub/deeper/nested.tst");
        text("sub/readme.txt", "");
        fs::create_directories(dir_.file("folder.tst"));  // a folder, not a file
    }
    std::set<std::string> scan(bool recurse, const std::atomic<bool>& cancelled) {
        std::set<std::string> seen;
        scanfolder(
            dir_.path().string(), recurse, cancelled, manager_,
            [&](const std::string& p) { seen.insert(p); }, fe_);
        return seen;
    }
    std::string top_, hidden_, nested_;
    std::atomic<bool> notCancelled_{false};
};

TEST_F(ScanTest, WithoutRecursionOnlyTheFolderItself) {
    // The hidden file counts; sub's contents and folder.tst do not.
    EXPECT_EQ(scan(false, notCancelled_), (std::set<std::string>{top_, hidden_}));
}

TEST_F(ScanTest, WithRecursionEverySubfolderToo) {
    EXPECT_EQ(scan(true, notCancelled_), (std::set<std::string>{top_, hidden_, nested_}));
}

// An absolute link to the root and a relative ../.. link both loop back; no path through either
// link appears, so each folder is walked once and the scan ends.
TEST_F(ScanTest, LinkedFoldersThatLoopAreWalkedOnce) {
    ASSERT_EQ(::symlink(dir_.path().c_str(), dir_.file("sub/deeper/up").c_str()), 0);
    ASSERT_EQ(::symlink("../..", dir_.file("sub/deeper/rel").c_str()), 0);
    EXPECT_EQ(scan(true, notCancelled_), (std::set<std::string>{top_, hidden_, nested_}));
}

TEST_F(ScanTest, AFoldersFilesComeInNameOrderWhateverOrderTheyWereMadeIn) {
    // Made out of order, as a copy or a download may leave them on disk.
    std::vector<std::string> made;
    for (const char* name : {"album/10 Ten.tst", "album/02 Two.tst", "album/01 One.tst",
                             "album/sub/01 Inner.tst", "album/03 Three.tst"})
        made.push_back(source(name));
    std::vector<std::string> order;
    scanfolder(
        dir_.file("album"), true, notCancelled_, manager_,
        [&](const std::string& p) { order.push_back(p); }, fe_);
    // Files come in name order, 01, 02, 03, 10, then the subfolder's file.
    EXPECT_EQ(order, (std::vector<std::string>{made[2], made[1], made[4], made[0], made[3]}));
}

TEST_F(ScanTest, CancelledScanStops) {
    // A scan cancelled before it starts reports nothing, and one cancelled from the callback stops
    // after the first file.
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(scan(true, cancelled).empty());
    std::atomic<bool> later{false};
    std::set<std::string> seen;
    scanfolder(
        dir_.path().string(), true, later, manager_,
        [&](const std::string& p) {
            seen.insert(p);
            later = true;
        },
        fe_);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ScanTest, AFileThatCannotBeAddedIsReportedAndTheScanGoesOn) {
    std::set<std::string> seen;
    // The trailing slash must not be doubled in reported paths, since top_ and the others hold a
    // single slash.
    scanfolder(
        dir_.path().string() + "/", true, notCancelled_, manager_,
        [&](const std::string& p) {
            // The throw for top_ becomes one error message naming that path, and the scan still
            // reports the other two files.
            if (p == top_) throw std::runtime_error("boom");
            seen.insert(p);
        },
        fe_);
    EXPECT_EQ(seen, (std::set<std::string>{hidden_, nested_}));
    ASSERT_EQ(fe_.messages.size(), 1u);
    EXPECT_EQ(fe_.messages[0].title, "Error!");
    EXPECT_EQ(fe_.messages[0].text, "Could not add file: " + top_);
    EXPECT_EQ(fe_.messages[0].icon, MessageIcon::Error);
}

TEST_F(ScanTest, MissingFolderYieldsNothing) {
    std::set<std::string> seen;
    // A missing folder reports nothing and does not throw.
    scanfolder(
        dir_.file("nope"), true, notCancelled_, manager_,
        [&](const std::string& p) { seen.insert(p); }, fe_);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ScanTest, ScanThreadAddsOnTheMainThreadAndEndsThroughOnTerminate) {
    std::atomic<bool> cancelled{false};
    const auto mainThread = std::this_thread::get_id();
    bool terminatedOnMain = false;
    // Scans dir_ and sub without recursion on a worker thread while found files are added on the
    // main thread; pump() runs main-thread work until jobEnded(), then waitFor() waits for the
    // thread.
    CThread scan({dir_.path().string(), dir_.file("sub")}, false, manager_, intake_, fe_, cancelled,
                 [&] {
                     terminatedOnMain = std::this_thread::get_id() == mainThread;
                     fe_.jobEnded();  // lets pump() return
                 });
    scan.start();
    fe_.pump();
    scan.waitFor();
    EXPECT_TRUE(terminatedOnMain);
    // sub holds only readme.txt and deeper is not entered, so only the root's two files are
    // listed.
    EXPECT_EQ(names(), (std::set<std::string>{top_, hidden_}));
}

}  // namespace
}  // namespace sonomorph
