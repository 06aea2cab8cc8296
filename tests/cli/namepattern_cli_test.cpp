// Output names from tags through sonomorph-cli: sources tagged by ffmpeg get the paths
// the pattern names, hostile tags stay inside the output folder as safe names, and two
// sources the pattern gives one name collide as any two do.

#include <fstream>
#include <set>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

constexpr const char* kAlbumPattern = "{albumartist}/{album}/{tracknumber:02} {title}";

// A short tone made by sox, tagged by ffmpeg ("title=...", "album_artist=...", ...) into
// `path`, whose extension picks the format.
void makeSource(const TempDir& scratch, const std::string& path,
                const std::vector<std::string>& metadata) {
    fs::create_directories(fs::path(path).parent_path());
    const std::string wav = scratch.file("tone.wav");
    ASSERT_EQ(
        run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.1", "sine", "440"})
            .exitCode,
        0);
    std::vector<std::string> cmd{"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav};
    for (const auto& m : metadata) {
        cmd.push_back("-metadata");
        cmd.push_back(m);
    }
    cmd.push_back(path);
    const auto r = run(cmd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Every regular file below `folder`, relative to it.
std::set<std::string> filesBelow(const std::string& folder) {
    std::set<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), folder).string());
    return files;
}

// The title tag of a file as ffprobe reads it.
std::string probedTitle(const std::string& path) {
    return run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of",
                "default=noprint_wrappers=1:nokey=1", path})
        .out;
}

TEST(NamePatternCli, TagsNameTheOutputsOfATree) {
    TempDir dir, home, scratch;
    const std::string src = dir.file("src");
    makeSource(scratch, src + "/x/1.flac",
               {"title=Intro", "artist=Band", "album_artist=Band", "album=Record", "track=1/2"});
    makeSource(scratch, src + "/x/2.flac",
               {"title=Outro", "artist=Guest", "album_artist=Band", "album=Record", "track=2/2"});
    // No album artist: the artist stands in. An MP3 source reads its ID3v2 frames.
    makeSource(scratch, src + "/y/3.mp3", {"title=Song", "artist=Solo", "album=Other", "track=7"});

    auto r = cli(home, {"convert", "-q", "-r", "-f", "flac", "-o", dir.file("out"), "--name",
                        kAlbumPattern, src});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesBelow(dir.file("out")),
              (std::set<std::string>{"Band/Record/01 Intro.flac", "Band/Record/02 Outro.flac",
                                     "Solo/Other/07 Song.flac"}));
    // Each output is its own source's.
    EXPECT_EQ(probedTitle(dir.file("out/Band/Record/02 Outro.flac")), "Outro\n");
    EXPECT_EQ(probedTitle(dir.file("out/Solo/Other/07 Song.flac")), "Song\n");

    // Keeping the structure, the pattern names the path below each source's own folder;
    // beside the source, below the source's folder.
    r = cli(home, {"convert", "-q", "-r", "-f", "wav", "--keep-structure", "-o", dir.file("kept"),
                   "--name", "{artist} - {title}", src});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(
        filesBelow(dir.file("kept")),
        (std::set<std::string>{"x/Band - Intro.wav", "x/Guest - Outro.wav", "y/Solo - Song.wav"}));
    r = cli(home, {"convert", "-q", "-f", "wav", "--same-folder", "--name", "{album}/{title}",
                   src + "/y/3.mp3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(src + "/y/Other/Song.wav"));
}

TEST(NamePatternCli, HostileTagsStayInsideTheOutputFolder) {
    TempDir dir, home, scratch;
    const std::string src = dir.file("src");
    std::string longTitle;
    for (int i = 0; i < 150; ++i) longTitle += "\xC3\xA9";  // 300 bytes
    const std::vector<std::string> common{"album_artist=Band", "album=Record"};
    auto tags = [&](std::vector<std::string> own, bool album = true) {
        own.push_back(common[0]);
        if (album) own.push_back(common[1]);
        return own;
    };
    makeSource(scratch, src + "/1.flac", tags({"title=../../etc/x", "track=1"}));
    makeSource(scratch, src + "/2.flac", tags({"title=a/b", "track=2"}));
    makeSource(scratch, src + "/3.flac", tags({"title=T", "track=3"}, false));
    makeSource(scratch, src + "/4.flac", tags({"title=" + longTitle, "track=4"}));
    makeSource(scratch, src + "/5.flac", tags({"title=..", "track=5"}));

    const std::string out = dir.file("deep/out");
    auto r = cli(home, {"convert", "-q", "-f", "flac", "-o", out, "--name", kAlbumPattern, src});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // 250 bytes of name before ".flac" would split a character: 249 are kept.
    const std::string longName = "04 " + longTitle.substr(0, 246) + ".flac";
    EXPECT_EQ(filesBelow(out),
              (std::set<std::string>{"Band/Record/01 _.._etc_x.flac", "Band/Record/02 a_b.flac",
                                     "Band/Unknown/03 T.flac", "Band/Record/" + longName,
                                     "Band/Record/05.flac"}));
    EXPECT_EQ(longName.size(), 254u);
    // Nothing went above the output folder.
    EXPECT_EQ(filesBelow(dir.file("deep")).size(), 5u);
    EXPECT_FALSE(fs::exists(dir.file("etc")));
    EXPECT_FALSE(fs::exists(dir.file("deep/etc")));

    // With safenames the characters some file systems refuse go too.
    makeSource(scratch, src + "/6.flac", tags({"title=Why? <A|B>: \"yes\"", "track=6"}));
    r = cli(home, {"convert", "-q", "-f", "flac", "-o", dir.file("safe"), "--set", "safenames=1",
                   "--name", "{title}", src + "/6.flac"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesBelow(dir.file("safe")), (std::set<std::string>{"Why_ _A_B__ _yes_.flac"}));
}

TEST(NamePatternCli, PatternCollisionsAreShownAndFollowTheOverwriteRules) {
    TempDir dir, home, scratch;
    const std::string src = dir.file("src");
    // Two rips of one track in two folders, and a third track: two sources, one name.
    makeSource(scratch, src + "/a/t.flac", {"title=Same", "artist=A", "track=1"});
    makeSource(scratch, src + "/b/t.flac", {"title=Same", "artist=A", "track=1"});
    makeSource(scratch, src + "/b/u.flac", {"title=Other", "artist=A", "track=2"});
    const std::string out = dir.file("out");
    const std::vector<std::string> base{"convert", "-r", "-f",     "wav",
                                        "-o",      out,  "--name", "{artist}/{title}"};

    auto args = base;
    args.insert(args.end(), {"--dry-run", src});
    auto r = cli(home, args);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find(src + "/a/t.flac -> " + out + "/A/Same.wav"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(src + "/b/t.flac -> " + out + "/A/Same.wav"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("new\t" + src + "/b/u.flac -> " + out + "/A/Other.wav"), std::string::npos)
        << r.out;
    // The scan's order decides which of the pair is named first.
    const std::string pairAB = src + "/a/t.flac and " + src + "/b/t.flac";
    const std::string pairBA = src + "/b/t.flac and " + src + "/a/t.flac";
    const std::string tail = " both write " + out + "/A/Same.wav";
    EXPECT_TRUE(r.err.find("collision: " + pairAB + tail) != std::string::npos ||
                r.err.find("collision: " + pairBA + tail) != std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));  // a dry run creates nothing, not even the folders

    // Converting, the second of the pair is renamed as any colliding output is.
    args = base;
    args.insert(args.end(), {"-q", "-j", "1", "--overwrite", "rename", src});
    r = cli(home, args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesBelow(out),
              (std::set<std::string>{"A/Same.wav", "A/Same (2).wav", "A/Other.wav"}));

    // A pattern that cannot name anything is refused before anything is read.
    r = cli(home, {"convert", "-f", "wav", "-o", out, "--name", "{artist/{title}", src});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot be used: a \"{\" is not closed"), std::string::npos) << r.err;
}

TEST(NamePatternCli, TracksOfACueSheetAreNamedFromTheirOwnTags) {
    TempDir dir, home;
    const std::string wav = dir.file("rip/album.wav");
    fs::create_directories(dir.file("rip"));
    ASSERT_EQ(
        run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.4", "sine", "440"})
            .exitCode,
        0);
    {
        std::ofstream sheet(dir.file("rip/album.cue"));
        sheet << "PERFORMER \"Sheet Band\"\nTITLE \"Live Set\"\nFILE \"album.wav\" WAVE\n"
                 "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    TITLE \"Two/Half\"\n    INDEX 01 00:00:10\n";
    }
    const std::string out = dir.file("out");
    auto r = cli(home, {"convert", "--dry-run", "-f", "wav", "-o", out, "--name", kAlbumPattern,
                        dir.file("rip/album.cue")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(out + "/Sheet Band/Live Set/02 Two_Half.wav"), std::string::npos) << r.out;
    r = cli(home, {"convert", "-q", "-f", "wav", "-o", out, "--name", kAlbumPattern,
                   dir.file("rip/album.cue")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesBelow(out), (std::set<std::string>{"Sheet Band/Live Set/01 One.wav",
                                                      "Sheet Band/Live Set/02 Two_Half.wav"}));
}

}  // namespace
}  // namespace sonomorph
