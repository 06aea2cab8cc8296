// Output naming: common base folder, output path per mode, overwrite answers, times.
#include "engine/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "jobkit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// One row of the base-path table: a label that becomes the instance name, the input list, and the
// folder getbasepath must return. Every non-empty expected base in the table ends in "/".
struct BaseCase {
    const char* name;
    std::vector<std::string> files;
    std::string base;
};

class BasePathTest : public ::testing::TestWithParam<BaseCase> {};

// Going by the table, matching is case-sensitive and works on whole folder names ("Ab" does not
// share "A"). Order does not matter, and an empty list or paths with no shared leading "/" give
// "".
TEST_P(BasePathTest, IsTheDeepestFolderHoldingEveryEntry) {
    EXPECT_EQ(getbasepath(GetParam().files), GetParam().base);
}

// In the last row, "/m/A/" and "/m/A/x" give "/m/" and not "/m/A/", so an entry's own final
// character is not counted as a shared separator.
INSTANTIATE_TEST_SUITE_P(
    Lists, BasePathTest,
    ::testing::Values(
        BaseCase{"SiblingFolders", {"/x/Music/A/1.mp3", "/x/Music/B/2.wav"}, "/x/Music/"},
        BaseCase{"SameFolder", {"/x/Music/A/1.mp3", "/x/Music/A/2.mp3"}, "/x/Music/A/"},
        BaseCase{"OneEntryIsItsFolder", {"/x/Music/A/1.mp3"}, "/x/Music/A/"},
        BaseCase{"CaseDiffersStopsThere", {"/x/Music/a.mp3", "/x/music/b.mp3"}, "/x/"},
        BaseCase{"PrefixOfAFolderNameIsNoMatch", {"/m/Ab/1.mp3", "/m/A/2.mp3"}, "/m/"},
        BaseCase{"ShallowerEntry", {"/m/A/B/1.mp3", "/m/2.mp3"}, "/m/"},
        BaseCase{"ShallowerEntryFirst", {"/m/2.mp3", "/m/A/B/1.mp3"}, "/m/"},
        BaseCase{"OnlyTheRootShared", {"/a/1.mp3", "/b/2.mp3"}, "/"},
        BaseCase{"NoSharedFirstLevel", {"a/1.mp3", "b/2.mp3"}, ""}, BaseCase{"EmptyList", {}, ""},
        BaseCase{"LastCharacterNotCounted", {"/m/A/", "/m/A/x"}, "/m/"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each test gets fresh temporary source and output folders, with asking about overwrites off. The
// TestFrontEnd records each question and dialog it is shown and returns the canned answers set in
// its fields.
class ResolveTest : public ::testing::Test {
  protected:
    // The output folder is stored without a trailing "/"; the keep-structure test shows the
    // setting holding one after resolve.
    void SetUp() override {
        config_.output = out_.path().string();
        config_.askoverwrite = false;
    }
    // Always resolves with kRawWriter, so every expected path ends in ".raw". The base defaults to
    // empty for the modes that ignore it.
    OutputTarget resolve(const std::string& source, const std::string& base = "") {
        return resolveoutput(source, config_, base, kRawWriter, fe_);
    }

    // src_ roots source paths that must be real folders; out_ is where flat, pattern and
    // keep-structure outputs land.
    TempDir src_, out_;
    TConfig config_;
    TestFrontEnd fe_;
};

TEST_F(ResolveTest, FlatPutsTheFileNameInTheOutputFolderWithTheWritersExtension) {
    const std::string o = out_.path().string();
    // Only the last extension is replaced: "song.tar.gz" keeps ".tar". A dot in a folder name
    // ("a.b") is not taken as the file's extension.
    const std::pair<std::string, std::string> cases[] = {
        {"/music/A/song.mp3", o + "/song.raw"},
        {"/music/song.tar.gz", o + "/song.tar.raw"},
        {"/music/a.b/track", o + "/track.raw"},  // no extension: appended
    };
    for (const auto& [source, expected] : cases) {
        const auto t = resolve(source);
        EXPECT_EQ(t.path, expected) << source;
        EXPECT_EQ(t.folder, o);
        EXPECT_FALSE(t.declined);
    }
    // A configured output that already ends in "/" must not give a doubled separator.
    config_.output = o + "/";
    EXPECT_EQ(resolve("/music/song.mp3").path, o + "/song.raw");
}

TEST_F(ResolveTest, SameFolderKeepsTheSourcesFolder) {
    config_.samefolder = true;
    config_.keepfolder = true;  // same folder wins
    // The base "/x/" plays no part here; the folder comes from the source and keeps its trailing
    // "/".
    const auto t = resolve("/x/a/song.mp3", "/x/");
    EXPECT_EQ(t.path, "/x/a/song.raw");
    EXPECT_EQ(t.folder, "/x/a/");
}

TEST_F(ResolveTest, KeepStructureRepeatsTheFoldersBelowTheBaseAndCreatesThem) {
    config_.keepfolder = true;
    // The base ends in "/Music/", so the part of the source after it, "B/C/", is repeated under
    // the output folder.
    const std::string base = src_.path().string() + "/Music/";
    const auto t = resolve(base + "B/C/2.wav", base);
    EXPECT_EQ(config_.output, out_.path().string() + "/");  // the setting keeps the "/"
    EXPECT_EQ(t.path, out_.path().string() + "/B/C/2.raw");
    EXPECT_EQ(t.folder, out_.path().string() + "/B/C/");
    // resolve must have created the nested folders itself; the test never makes them.
    EXPECT_TRUE(fs::is_directory(t.folder));
}

TEST_F(ResolveTest, KeepStructureMatchesTheBaseWithoutRegardToCase) {
    config_.keepfolder = true;
    // "/X/MUSIC/" matches the base "/x/music/" although getbasepath's table treats a case
    // difference as a mismatch, so only "A/" is kept under the output.
    const auto t = resolve("/X/MUSIC/A/1.mp3", "/x/music/");
    EXPECT_EQ(t.path, out_.path().string() + "/A/1.raw");
}

TEST_F(ResolveTest, KeepStructureWithASourceOutsideTheBaseGoesFlatInsteadOfOntoItself) {
    config_.keepfolder = true;
    // A source outside the base gets no folder part at all; its whole path is not repeated below
    // the output.
    const auto t = resolve("/elsewhere/1.mp3", "/x/music/");
    EXPECT_EQ(t.path, out_.path().string() + "/1.raw");
}

// The steps share state: fe_'s answers and its asked and dialogs records carry over from one
// resolve call to the next within this test.
TEST_F(ResolveTest, OverwriteQuestionAndSaveDialogDecideTheName) {
    config_.askoverwrite = true;
    const std::string existing = out_.file("song.raw");
    // The flat target for "/m/song.mp3" is out_/song.raw, so writing it here makes every later
    // resolve of that source meet an existing file.
    writeFile(existing, "old");

    fe_.overwriteAnswer = true;
    // A yes keeps the existing name, and the question is asked exactly once with that full path.
    EXPECT_EQ(resolve("/m/song.mp3").path, existing);
    EXPECT_EQ(fe_.asked, std::vector<std::string>{existing});

    fe_.overwriteAnswer = false;
    fe_.saveAnswer = out_.file("picked.raw");
    // A no opens the save dialog, and the name picked there becomes the target, with its folder
    // ending in "/".
    auto t = resolve("/m/song.mp3");
    EXPECT_EQ(t.path, out_.file("picked.raw"));
    EXPECT_EQ(t.folder, out_.path().string() + "/");
    ASSERT_EQ(fe_.dialogs.size(), 1u);
    // The dialog gets the writer's filter, its bare extension and the output folder to start in.
    EXPECT_EQ(fe_.dialogs[0], "Raw files (*.raw)|*.raw raw " + out_.path().string());

    // A name typed with another extension gets the writer's, as the writer will use it.
    fe_.saveAnswer = out_.file("picked.dat");
    EXPECT_EQ(resolve("/m/song.mp3").path, out_.file("picked.raw"));

    fe_.saveAnswer.reset();
    // A cancelled save dialog marks the target declined instead of falling back to the original
    // name.
    t = resolve("/m/song.mp3");
    EXPECT_TRUE(t.declined);

    // No question for a name that is free, or when asking is off.
    fe_.asked.clear();
    // out_/other.raw does not exist, so nothing is asked and the target is not declined.
    EXPECT_FALSE(resolve("/m/other.mp3").declined);
    config_.askoverwrite = false;
    // With asking off, the existing file is kept as the target without a question.
    EXPECT_EQ(resolve("/m/song.mp3").path, existing);
    EXPECT_TRUE(fe_.asked.empty());
}

// A free path comes back unchanged. A taken one gets " (N)" before its extension, with N starting
// at 2 and rising past taken names. A name without an extension gets the suffix at its end.
TEST(FreeFileName, CountsUpFromTwoUntilTheNameIsFree) {
    TempDir dir;
    const std::string path = dir.file("song.mp3");
    EXPECT_EQ(freefilename(path), path);
    writeFile(path, "x");
    EXPECT_EQ(freefilename(path), dir.file("song (2).mp3"));
    writeFile(dir.file("song (2).mp3"), "x");
    EXPECT_EQ(freefilename(path), dir.file("song (3).mp3"));
    writeFile(dir.file("noext"), "x");
    EXPECT_EQ(freefilename(dir.file("noext")), dir.file("noext (2)"));
}

// samefile compares files, not strings: a hard link, a symlink and a "/./" spelling all match. A
// different file with the same content does not, and neither does a missing path.
TEST(SameFile, RecognisesOneFileUnderAnotherName) {
    TempDir dir;
    const std::string a = dir.file("a.wav");
    writeFile(a, "x");
    writeFile(dir.file("b.wav"), "x");
    ASSERT_EQ(::link(a.c_str(), dir.file("hard.wav").c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), dir.file("soft.wav").c_str()), 0);
    EXPECT_TRUE(samefile(a, a));
    EXPECT_TRUE(samefile(a, dir.file("hard.wav")));
    EXPECT_TRUE(samefile(a, dir.file("soft.wav")));
    EXPECT_TRUE(samefile(a, dir.path().string() + "/./a.wav"));
    EXPECT_FALSE(samefile(a, dir.file("b.wav")));
    EXPECT_FALSE(samefile(a, dir.file("missing.wav")));
}

// The output counts as current only if it exists, is not a folder, is not the source itself, and
// its time is not earlier than the source's, compared to the nanosecond.
TEST(UpToDate, AnOutputNotOlderThanItsSourceOtherThanTheSourceItself) {
    TempDir dir;
    const std::string source = dir.file("s.wav"), output = dir.file("o.flac");
    writeFile(source, "s");
    writeFile(output, "o");
    fs::create_directories(dir.file("folder.flac"));
    // Sets the access and modification times to one value; flags 0 makes utimensat follow
    // symlinks.
    auto setTime = [](const std::string& path, time_t sec, long nsec) {
        const timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    setTime(source, 1000000000, 500);
    const struct {
        time_t sec;
        long nsec;
        bool current;
    } cases[] = {
        {1000000001, 0, true},     // newer
        {1000000000, 500, true},   // the same time: retaindate gives an output its source's
        {1000000000, 499, false},  // older by a nanosecond
        {999999999, 999, false},
    };
    for (const auto& c : cases) {
        setTime(output, c.sec, c.nsec);
        EXPECT_EQ(uptodate(source, output), c.current) << c.sec << "." << c.nsec;
    }
    // Each of these fails on a different condition, and the last one fails although both times are
    // equal.
    EXPECT_FALSE(uptodate(source, dir.file("missing.flac")));
    EXPECT_FALSE(uptodate(dir.file("missing.wav"), output));
    EXPECT_FALSE(uptodate(source, dir.file("folder.flac")));
    EXPECT_FALSE(uptodate(source, source));
}

// Rows come back in input order. A shared output name marks every row that has it as collided, the
// first included. collideswith is empty for the first row and names the first source for each
// later one.
TEST(PlanOutputs, MarksEveryPairOfSourcesWithOneOutput) {
    TempDir dir;
    TConfig config;
    config.output = dir.path().string();
    config.skipuptodate = true;
    // Only b.raw exists beforehand, so only row 2 reports exists; uptodate stays false because
    // /m/b.wav itself does not exist.
    writeFile(dir.file("b.raw"), "existing");
    const auto plan = planoutputs({"/m/a.wav", "/m/a.flac", "/m/b.wav", "/n/a.mp3", "/m/c.wav"},
                                  config, "", kRawWriter);
    ASSERT_EQ(plan.size(), 5u);
    EXPECT_EQ(plan[0].output, dir.file("a.raw"));
    EXPECT_TRUE(plan[0].collided);
    EXPECT_EQ(plan[0].collideswith, "");
    EXPECT_EQ(plan[1].collideswith, "/m/a.wav");
    EXPECT_EQ(plan[3].collideswith, "/m/a.wav");  // each later one names the first
    EXPECT_TRUE(plan[2].exists);
    EXPECT_FALSE(plan[2].collided);
    EXPECT_FALSE(plan[2].uptodate);  // its source does not exist
    EXPECT_FALSE(plan[4].exists || plan[4].collided);

    // Kept apart by their folders, the same names do not collide.
    config.keepfolder = true;
    for (const auto& row : planoutputs({"/m/x/a.wav", "/m/y/a.wav"}, config, "/m/", kRawWriter))
        EXPECT_FALSE(row.collided) << row.output;
}

// A "/" in the pattern makes folders. Missing tags become "Unknown", and a title holding "../x" is
// written as "_x". Keep mode puts the source's folder below the base first, and same-folder mode
// starts from the source's own folder.
TEST(PlanOutputs, APatternNamesBelowEachModesFolderAndItsCollisionsAreMarked) {
    TConfig config;
    config.output = "/out";
    config.namepattern = "{artist}/{title}";
    // Tags by source: two sources share theirs, one has none.
    const auto tagsOf = [](const std::string& source) {
        TagFrame tags;
        if (source.find("none") == std::string::npos) {
            tags.artist = "A";
            tags.title = source.find("odd") != std::string::npos ? "../x" : "T";
        }
        return tags;
    };
    struct Case {
        bool keep, same;
        std::vector<std::string> outputs;
    };
    const Case cases[] = {
        {false,
         false,
         {"/out/A/T.raw", "/out/A/T.raw", "/out/A/_x.raw", "/out/Unknown/Unknown.raw"}},
        {true,
         false,
         {"/out/x/A/T.raw", "/out/y/A/T.raw", "/out/y/A/_x.raw", "/out/y/Unknown/Unknown.raw"}},
        {false,
         true,
         {"/m/x/A/T.raw", "/m/y/A/T.raw", "/m/y/A/_x.raw", "/m/y/Unknown/Unknown.raw"}},
    };
    const std::vector<std::string> sources{"/m/x/a.wav", "/m/y/b.wav", "/m/y/odd.wav",
                                           "/m/y/none.wav"};
    for (const auto& c : cases) {
        config.keepfolder = c.keep;
        config.samefolder = c.same;
        const auto plan = planoutputs(sources, config, "/m/", kRawWriter, {}, tagsOf);
        std::vector<std::string> outputs;
        for (const auto& row : plan) outputs.push_back(row.output);
        EXPECT_EQ(outputs, c.outputs);
        // Only the flat mode brings the first two onto one name.
        EXPECT_EQ(plan[1].collideswith, c.keep || c.same ? "" : "/m/x/a.wav");
    }
    // Without tags to read, every source is named from nothing but its file name.
    config.keepfolder = config.samefolder = false;
    // "{field|default}": the file name "a" is present without its extension, but with no tag
    // reader the title falls back to "none".
    config.namepattern = "{filename|x}-{title|none}";
    EXPECT_EQ(planoutputs({"/m/x/a.wav"}, config, "", kRawWriter)[0].output, "/out/a-none.raw");
}

TEST_F(ResolveTest, APatternsFoldersAreCreated) {
    // The album tag is missing, so its default, spaces and all, becomes a folder that must exist
    // after resolve.
    config_.namepattern = "{album|Unknown Album}/{filename}";
    const auto target = resolve(src_.file("song.wav"));
    EXPECT_EQ(target.path, out_.file("Unknown Album/song.raw"));
    EXPECT_EQ(target.folder, out_.file("Unknown Album/"));
    EXPECT_TRUE(fs::is_directory(out_.file("Unknown Album")));
}

// Access and modification times are copied to the nanosecond. A missing source or a missing output
// is neither an error nor a reason to create the output.
TEST(CopyFileTimes, GivesTheOutputTheSourcesTimesAndIgnoresFailures) {
    TempDir dir;
    const std::string source = dir.file("s"), output = dir.file("o");
    writeFile(source, "s");
    writeFile(output, "o");
    // The access and modification times differ, so the checks below would show them swapped.
    const timespec times[2] = {{1000000000, 111}, {1100000000, 222}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    copyfiletimes(source, output);
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);

    copyfiletimes(dir.file("missing"), output);  // nothing happens
    // The output is missing here; it must not be created.
    copyfiletimes(source, dir.file("missing"));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    // The output's times are unchanged by the two calls that could not work.
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
}

}  // namespace
}  // namespace sonomorph
