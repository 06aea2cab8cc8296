// CUE sheet albums end to end: a three-track album made with sox and joined into one
// file, with a hand-written sheet (CRLF, one Latin-1 title) or the sheet embedded in a
// FLAC file, listed as its tracks and split; each track's PCM checked against the
// matching range of the source as ffmpeg decodes it, the tags read back with mutagen.
#include <filesystem>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
// Each stereo sample frame takes 4 bytes, so a sample count times this gives a byte offset into
// the s16le PCM.
constexpr int kFrameBytes = 4;  // 16-bit stereo
// Track boundaries in samples: 2.00 s, then 3.04 s, then 1.52 s (whole CD frames).
constexpr int64_t kBounds[] = {0, 88200, 88200 + 134064, 88200 + 134064 + 67032};

// The sheet, with CRLF line ends and the second title in Latin-1 ("Café Noir").
std::string sheetText(const std::string& file, const std::string& thirdIndex = "00:05:03") {
    // With the default third index, 00:05:03 is 5 × 75 + 3 = 378 CD frames, and 378 × 588 samples
    // = 222264, which is kBounds[2]; track 2 starts at INDEX 01 00:02:00 = 150 frames = 88200
    // samples, so its INDEX 00 pregap stays at the end of track 1.
    return "REM GENRE \"Chamber Pop\"\r\n"
           "REM DATE 1999-04-01\r\n"
           "REM DISCID 2B03F303\r\n"
           "REM COMMENT \"hand written\"\r\n"
           "PERFORMER \"The Sheet Band\"\r\n"
           "TITLE \"Split Album\"\r\n"
           "FILE \"" +
           file +
           "\" WAVE\r\n"
           "  TRACK 01 AUDIO\r\n"
           "    TITLE \"Opening\"\r\n"
           "    ISRC GBAAA9900001\r\n"
           "    INDEX 01 00:00:00\r\n"
           "  TRACK 02 AUDIO\r\n"
           "    TITLE \"Caf\xE9 Noir\"\r\n"
           "    PERFORMER \"A Guest\"\r\n"
           "    INDEX 00 00:01:50\r\n"
           "    INDEX 01 00:02:00\r\n"
           "  TRACK 03 AUDIO\r\n"
           "    TITLE \"Closing\"\r\n"
           "    INDEX 01 " +
           thirdIndex + "\r\n";
}

// These titles are the UTF-8 bytes that file names and tags must carry, including the second title
// that the CRLF sheet writes in Latin-1.
const char* const kTitles[] = {"Opening", "Caf\xC3\xA9 Noir", "Closing"};

class CueSheetCli : public ::testing::Test {
  protected:
    // Builds every fixture once for the suite: the joined WAV album with its sheet, the decoded
    // reference PCM, and two FLAC copies carrying the sheet in different ways.
    static void SetUpTestSuite() {
        dir = new TempDir;
        // The durations 2.0, 3.04 and 1.52 s match the gaps between kBounds, so the joined file is
        // exactly 289296 samples long.
        const std::vector<std::vector<std::string>> parts{
            {"synth", "2.0", "sine", "440", "gain", "-6"},
            {"synth", "3.04", "pinknoise", "gain", "-9"},
            {"synth", "1.52", "sine", "1000", "sine", "1500", "gain", "-8"}};
        // Given several inputs and one output, sox concatenates the parts; the output path is
        // pushed last, after the loop.
        std::vector<std::string> join{"sox"};
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string part = dir->file("part" + std::to_string(i) + ".wav");
            std::vector<std::string> cmd{"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", part};
            cmd.insert(cmd.end(), parts[i].begin(), parts[i].end());
            const auto r = run(cmd);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            join.push_back(part);
        }
        // The wav folder holds only album.wav and album.cue, which is what the folder scan test
        // counts on.
        fs::create_directories(dir->file("wav"));
        join.push_back(dir->file("wav/album.wav"));
        auto r = run(join);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        writeFile(dir->file("wav/album.cue"), sheetText("album.wav"));
        // The reference is kept on the heap so it outlives SetUpTestSuite; its size must be 289296
        // × 4 = 1157184 bytes, or every range check below would be off.
        source = new std::vector<uint8_t>(ffmpegDecode(dir->file("wav/album.wav"), "s16le"));
        ASSERT_EQ(source->size(), static_cast<size_t>(kBounds[3] * kFrameBytes));

        // The same album as FLAC with the sheet in its CUESHEET block (flac keeps no
        // titles there), and once more with it as a CUESHEET comment.
        fs::create_directories(dir->file("flac"));
        // This copy of the sheet lies outside wav/, so only flac reads it and the folder scan
        // never sees a second sheet.
        writeFile(dir->file("plain.cue"), sheetText("album.wav"));
        r = run({"flac", "-s", "--cuesheet=" + dir->file("plain.cue"), "-o",
                 dir->file("flac/block.flac"), dir->file("wav/album.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // comment.flac starts without a CUESHEET block; the sheet is added afterwards as a tag.
        r = run({"flac", "-s", "-o", dir->file("flac/comment.flac"), dir->file("wav/album.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // This sheet uses LF line ends and a UTF-8 title, and its FILE names x.wav; the tests
        // still expect comment.flac to split into its own audio.
        writeFile(dir->file("utf8.cue"),
                  std::string("TITLE \"Split Album\"\n") +
                      "PERFORMER \"The Sheet Band\"\nFILE x.wav WAVE\n"
                      "TRACK 01 AUDIO\nTITLE \"Opening\"\nINDEX 01 00:00:00\n"
                      "TRACK 02 AUDIO\nTITLE \"Caf\xC3\xA9 Noir\"\n"
                      "INDEX 01 00:02:00\nTRACK 03 AUDIO\n"
                      "TITLE \"Closing\"\nINDEX 01 00:05:03\n");
        // The tag's value is the whole text of utf8.cue.
        r = run({"metaflac", "--set-tag-from-file=CUESHEET=" + dir->file("utf8.cue"),
                 dir->file("flac/comment.flac")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // The PCM buffer is freed before the temporary folder that the suite's files live in.
    static void TearDownTestSuite() {
        delete source;
        delete dir;
    }

    // Prepends the convert subcommand and runs the CLI with this test's own home folder, so
    // outputs never collide between tests.
    CommandResult convert(std::vector<std::string> args) {
        args.insert(args.begin(), "convert");
        return cli(home_, args);
    }

    // Each output's PCM against its range of the source; the outputs together are the
    // whole source.
    static void expectRanges(const std::vector<std::string>& outputs) {
        // kBounds has four entries, so with three outputs kBounds[i + 1] stays in range.
        ASSERT_EQ(outputs.size(), 3u);
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const auto pcm = ffmpegDecode(outputs[i], "s16le");
            // For track 2 the range is bytes 88200 × 4 = 352800 up to 222264 × 4 = 889056.
            const std::vector<uint8_t> want(source->begin() + kBounds[i] * kFrameBytes,
                                            source->begin() + kBounds[i + 1] * kFrameBytes);
            EXPECT_EQ(pcm.size(), want.size()) << outputs[i];
            EXPECT_TRUE(pcm == want) << outputs[i] << ": samples differ from the source's range";
            joined.insert(joined.end(), pcm.begin(), pcm.end());
        }
        // Concatenating the tracks back into the source shows that no samples were dropped or
        // doubled at a boundary.
        EXPECT_TRUE(joined == *source) << "the tracks together are not the source";
    }

    static inline TempDir* dir = nullptr;
    static inline std::vector<uint8_t>* source = nullptr;
    TempDir home_;
};

// Tags as mutagen's easy interface reads a FLAC file: name to first value.
std::map<std::string, std::string> flacTags(const std::string& path) {
    // Prints one upper-cased KEY=value line per tag, sorted, taking only each tag's first value.
    const auto r = python(
        "import sys, mutagen\n"
        "f = mutagen.File(sys.argv[1])\n"
        "for k in sorted(f.tags.keys()):\n"
        "    print(k.upper() + '=' + f.tags[k][0])\n",
        {path});
    // EXPECT rather than ASSERT, because the function returns a value; on failure it returns an
    // empty map, so every lookup later yields "".
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> tags;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        // The line is split at its first '=', so values may contain '=', and lines without one are
        // ignored.
        if (eq != std::string::npos) tags[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return tags;
}

TEST_F(CueSheetCli, SheetListsThreeTracksWithDurationsAndInfoShowsThem) {
    // A dry run only lists the planned outputs, one per track, named by number and title.
    const auto dry =
        convert({"--dry-run", "-f", "flac", "-o", home_.file("out"), dir->file("wav/album.cue")});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("01 - Opening.flac"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("02 - Caf\xC3\xA9 Noir.flac"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("03 - Closing.flac"), std::string::npos) << dry.out;

    const auto info = cli(home_, {"info", dir->file("wav/album.cue")});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // Durations are shown rounded to whole seconds, so 3.04 s is shown as 3 and 1.52 s as 2; track
    // 2 is shown with its own performer before the title.
    for (const char* line :
         {"  album:       Split Album", "  performer:   The Sheet Band",
          "  track 01:    00:00:02  Opening", "  track 02:    00:00:03  A Guest - Caf\xC3\xA9 Noir",
          "  track 03:    00:00:02  Closing"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    EXPECT_NE(info.out.find("album.wav"), std::string::npos) << info.out;
}

TEST_F(CueSheetCli, WavAlbumSplitsToFlacSampleExactWithTheSheetsTags) {
    const auto r = convert({"-f", "flac", "-o", home_.file("out"), dir->file("wav/album.cue")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> outputs;
    // The prefix is chosen from how many paths are already pushed, giving 01, 02 and 03 in title
    // order.
    for (const char* title : kTitles)
        outputs.push_back(home_.file(std::string("out/") +
                                     (outputs.size() == 0   ? "01 - "
                                      : outputs.size() == 1 ? "02 - "
                                                            : "03 - ") +
                                     title + ".flac"));
    expectRanges(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        auto tags = flacTags(outputs[i]);
        EXPECT_EQ(tags["TITLE"], kTitles[i]);
        EXPECT_EQ(tags["ALBUM"], "Split Album");
        EXPECT_EQ(tags["ALBUMARTIST"], "The Sheet Band");
        // Track 2's own PERFORMER becomes its ARTIST, while ALBUMARTIST stays the sheet's album
        // performer.
        EXPECT_EQ(tags["ARTIST"], i == 1 ? "A Guest" : "The Sheet Band");
        EXPECT_EQ(tags["TRACKNUMBER"], std::to_string(i + 1));
        EXPECT_EQ(tags["TRACKTOTAL"], "3");
        EXPECT_EQ(tags["DATE"], "1999-04-01");
        EXPECT_EQ(tags["GENRE"], "Chamber Pop");
        EXPECT_EQ(tags["COMMENT"], "hand written");
        EXPECT_EQ(tags["DISCID"], "2B03F303");
        // Only track 1 has an ISRC; for the others operator[] returns "" for the missing key.
        EXPECT_EQ(tags["ISRC"], i == 0 ? "GBAAA9900001" : "");
    }
}

TEST_F(CueSheetCli, EmbeddedSheetsSplitAndSplitcueOffConvertsWhole) {
    const struct {
        const char* file;
        std::vector<std::string> names;  // without the block's titles, the file's name
    } cases[] = {
        {"block", {"01 - block", "02 - block", "03 - block"}},
        {"comment", {"01 - Opening", "02 - Caf\xC3\xA9 Noir", "03 - Closing"}},
    };
    // The block case expects names built from the file name, because the block carries no titles;
    // the comment case expects the sheet's titles.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = home_.file(std::string("out_") + c.file);
        const auto r =
            convert({"-f", "flac", "-o", out, dir->file(std::string("flac/") + c.file + ".flac")});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::vector<std::string> outputs;
        for (const auto& n : c.names) outputs.push_back(out + "/" + n + ".flac");
        expectRanges(outputs);
        for (size_t i = 0; i < outputs.size(); ++i) {
            auto tags = flacTags(outputs[i]);
            EXPECT_EQ(tags["TRACKNUMBER"], std::to_string(i + 1));
            EXPECT_EQ(tags["TRACKTOTAL"], "3");
            // The sheet itself must not be copied into the split tracks as a tag.
            EXPECT_EQ(tags.count("CUESHEET"), 0u);
            // Only the block keeps the ISRC, and only the comment sheet keeps titles, so each case
            // checks what its source holds.
            if (std::string(c.file) == "block")
                EXPECT_EQ(tags["ISRC"], i == 0 ? "GBAAA9900001" : "");
            else
                EXPECT_EQ(tags["TITLE"], kTitles[i]);
        }
    }
    const std::string whole = home_.file("whole");
    // With splitcue=0 the embedded sheet is ignored: a single file named after the source stem
    // holds the whole album.
    const auto r =
        convert({"-f", "wav", "--set", "splitcue=0", "-o", whole, dir->file("flac/block.flac")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(ffmpegDecode(whole + "/block.wav", "s16le") == *source);
}

TEST_F(CueSheetCli, SplitToMp3KeepsEachTracksLength) {
    const auto r = convert({"-f", "mp3", "-o", home_.file("mp3"), dir->file("wav/album.cue")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const char* const names[] = {"01 - Opening.mp3", "02 - Caf\xC3\xA9 Noir.mp3",
                                 "03 - Closing.mp3"};
    for (size_t i = 0; i < 3; ++i) {
        const auto pcm = ffmpegDecode(home_.file(std::string("mp3/") + names[i]), "s16le");
        // The pcm size is converted from bytes to sample frames so it can be compared with the
        // kBounds spans.
        const int64_t frames = static_cast<int64_t>(pcm.size() / kFrameBytes);
        // The writer's gapless info tag lets the decoder drop the delay and padding: what
        // is left is the range, give or take one MP3 frame.
        EXPECT_NEAR(frames, kBounds[i + 1] - kBounds[i], 1152) << names[i];
    }
}

TEST_F(CueSheetCli, FileFoundByOtherExtensionMissingFileAndIndexPastTheEnd) {
    // The sheet names album.wav; only its FLAC re-encoding sits beside it, in other case.
    TempDir work;
    // The copy differs from the sheet's album.wav in both case and extension, yet the split must
    // find it and match the reference PCM.
    fs::copy_file(dir->file("flac/comment.flac"), work.file("Album.flac"));
    writeFile(work.file("renamed.cue"), sheetText("album.wav"));
    auto r = convert({"-f", "flac", "-o", work.file("out"), work.file("renamed.cue")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    expectRanges({work.file("out/01 - Opening.flac"), work.file("out/02 - Caf\xC3\xA9 Noir.flac"),
                  work.file("out/03 - Closing.flac")});

    writeFile(work.file("missing.cue"), sheetText("gone.wav"));
    r = convert({"-f", "flac", "-o", work.file("out2"), work.file("missing.cue")});
    // A sheet whose audio is missing fails the run with exit code 1.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Failed!"), std::string::npos) << r.out;
    // The first and last newline are the same one, so the sheet is reported as a single entry
    // rather than one per track.
    EXPECT_EQ(r.out.find('\n'), r.out.rfind('\n')) << "one entry for the sheet:\n" << r.out;
    EXPECT_NE(r.err.find("gone.wav named by missing.cue is missing"), std::string::npos) << r.err;

    // Track 3 at 20 s, past the 6.56 s file: track 2 is cut at the end, track 3 fails.
    fs::copy_file(dir->file("wav/album.wav"), work.file("short.wav"));
    // 00:20:00 is 1500 CD frames, 882000 samples, far past the 289296-sample file.
    writeFile(work.file("short.cue"), sheetText("short.wav", "00:20:00"));
    r = convert({"-f", "flac", "-o", work.file("out3"), work.file("short.cue")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("past the end of short.wav; cut at its end"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("track 3 starts at 00:20:00, past the end of short.wav"),
              std::string::npos)
        << r.err;
    // The cut track 2 runs from kBounds[1] to the very end of the source, taking track 3's audio
    // as well.
    const auto cut = ffmpegDecode(work.file("out3/02 - Caf\xC3\xA9 Noir.flac"), "s16le");
    EXPECT_TRUE(cut ==
                std::vector<uint8_t>(source->begin() + kBounds[1] * kFrameBytes, source->end()));
}

TEST_F(CueSheetCli, FolderScanListsTheTracksNotTheWholeFile) {
    // Scanning the wav folder must list the sheet's three tracks and not album.wav itself.
    const auto r = convert({"--dry-run", "-f", "flac", "-o", home_.file("out"), dir->file("wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Exactly three listed lines, one per track.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(r.out.find("album.flac"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace sonomorph
