// sonomorph-cli with FLAC and Ogg Vorbis end to end: WAV to FLAC at every level with and
// without the subset restriction, checked by flac -t and ffmpeg's decode, and tags carried
// MP3 -> FLAC -> Ogg -> FLAC read back with mutagen.
#include <array>
#include <filesystem>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// One generated source layout: the file stem, the sox options that make it, and the raw format
// ffmpeg must decode into to reproduce its samples.
struct PcmKind {
    std::string name;
    std::vector<std::string> soxFormat;
    const char* ffmpegFormat;  // raw format that holds the source's samples exactly
};

// A function-local static built on the first call and shared by the setup and every test.
const std::vector<PcmKind>& kinds() {
    static const std::vector<PcmKind> rows{
        {"s16_stereo", {"-r", "44100", "-c", "2", "-b", "16"}, "s16le"},
        {"s24_mono", {"-r", "48000", "-c", "1", "-b", "24"}, "s24le"},
        {"u8_stereo", {"-r", "22050", "-c", "2", "-b", "8", "-e", "unsigned-integer"}, "u8"},
    };
    return rows;
}

class FlacOggCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // The three sox runs go in parallel; each writes its own file. A failure is recorded with
        // EXPECT and setup goes on.
        parallelFor(kinds().size(), [&](size_t i) {
            std::vector<std::string> cmd{"sox", "-n"};
            cmd.insert(cmd.end(), kinds()[i].soxFormat.begin(), kinds()[i].soxFormat.end());
            cmd.insert(cmd.end(),
                       {dir->file(kinds()[i].name + ".wav"), "synth", "0.3", "sine", "440", "sine",
                        "1700", "gain", "-3", ":", "synth", "0.3", "pinknoise", "gain", "-8"});
            const auto r = run(cmd);
            EXPECT_EQ(r.exitCode, 0) << r.err;
        });
        // The 16-bit stereo WAV, encoded by lame at a constant 96 kbps, is the base for the tagged
        // MP3 copies. writeTaggedCopies places one copy per mp3Cases row in the shared folder as
        // NAME.mp3.
        const auto r = run({"lame", "--quiet", "--cbr", "-b", "96", dir->file("s16_stereo.wav"),
                            dir->file("plain.mp3")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        writeTaggedCopies(dir->file("plain.mp3"), dir->path().string(), mp3Cases());
    }
    static void TearDownTestSuite() { delete dir; }

    // A tagged MP3 to make: the tag layers written into the copy, and the values expected back
    // after each conversion.
    struct Mp3Case {
        std::string name;
        std::vector<TagLayer> layers;
        TagValues values;
    };
    static const std::vector<Mp3Case>& mp3Cases() {
        static const TagValues unicode{{"title", "Ça plane – 東京 ♪"},
                                       {"artist", "Motörhead"},
                                       {"album", "Ünïcode"},
                                       {"track", "7"},
                                       {"year", "2004"},
                                       {"genre", "Rock"}};
        // The track here carries a total ("3/12"); the round-trip test checks that the Ogg step
        // drops it.
        static const TagValues slash{{"title", "Ελληνικά"}, {"artist", "Señor"}, {"album", "Ça va"},
                                     {"track", "3/12"},     {"year", "1987"},    {"genre", "Pop"}};
        static const std::vector<Mp3Case> rows{
            {"id3v24_utf8", {{"id3v24", unicode, 3}}, unicode},
            {"id3v23_utf16", {{"id3v23", slash, 1}}, slash},
        };
        return rows;
    }
    // Prepends the subcommand and runs the CLI with this test's own home folder.
    CommandResult convert(std::vector<std::string> args) {
        args.insert(args.begin(), "convert");
        return cli(home_, args);
    }
    std::string out(const std::string& folder, const std::string& name) const {
        return home_.file(folder + "/" + name);
    }

    static inline TempDir* dir = nullptr;
    // A fresh folder per test, so outputs and configuration never carry over between tests.
    TempDir home_;
};

TEST_F(FlacOggCli, WavToFlacAtEveryLevelPassesFlacTestAndDecodesBitExact) {
    struct Row {
        int level;
        bool nonsubset;
    };
    // Nine levels times two subset settings gives 18 conversions, each of all three sources.
    std::vector<Row> rows;
    for (int level = 0; level <= 8; ++level)
        for (bool nonsubset : {false, true}) rows.push_back({level, nonsubset});
    std::vector<std::string> errors(rows.size());
    // Each row gets its own home, so parallel runs share no configuration or output folder. The
    // homes are kept so the outputs can be checked after the loop.
    std::vector<std::unique_ptr<TempDir>> homes(rows.size());
    parallelFor(rows.size(), [&](size_t r) {
        homes[r] = std::make_unique<TempDir>();
        const TempDir& h = *homes[r];
        fs::create_directories(h.file("out"));
        std::vector<std::string> args{
            "convert", "-q",
            "-f",      "flac",
            "-o",      h.file("out"),
            "--set",   "flaccompression=" + std::to_string(rows[r].level),
            "--set",   std::string("flacnonsubset=") + (rows[r].nonsubset ? "1" : "0")};
        for (const auto& k : kinds()) args.push_back(dir->file(k.name + ".wav"));
        const auto result = cli(h, args);
        // Errors are collected per row and checked after every run has finished, so one failure
        // neither stops the rest nor hides which level failed.
        if (result.exitCode != 0)
            errors[r] = "level " + std::to_string(rows[r].level) + ": " + result.out + result.err;
    });
    for (const auto& e : errors) EXPECT_EQ(e, "");

    std::vector<std::string> all;
    for (const auto& h : homes)
        for (const auto& k : kinds()) all.push_back(h->file("out/" + k.name + ".flac"));
    // One flac -t call checks all 54 outputs (18 rows times 3 sources); -s keeps it quiet, so only
    // the exit code and errors matter.
    std::vector<std::string> test{"flac", "-t", "-s"};
    test.insert(test.end(), all.begin(), all.end());
    const auto verdict = run(test);
    EXPECT_EQ(verdict.exitCode, 0) << verdict.err;

    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> paths;
        for (const auto& h : homes) paths.push_back(h->file("out/" + k.name + ".flac"));
        // decodeMany returns one buffer per path in order, so decoded[r] belongs to rows[r].
        const auto decoded = decodeMany(paths, k.ffmpegFormat);
        // The WAV's sample bytes are compared directly with ffmpeg's raw decode. That is why each
        // kind's raw format matches its WAV layout, for example u8 for the unsigned 8-bit file.
        const auto source = waveData(dir->file(k.name + ".wav"));
        ASSERT_FALSE(source.empty());
        for (size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE("level " + std::to_string(rows[r].level) +
                         (rows[r].nonsubset ? " non-subset" : " subset"));
            // The lengths are compared first so a size mismatch is reported plainly; the full
            // comparison uses EXPECT_TRUE so gtest does not print the buffers.
            EXPECT_EQ(decoded[r].size(), source.size());
            EXPECT_TRUE(decoded[r] == source) << "ffmpeg's decode differs from the source";
        }
    }
}

TEST_F(FlacOggCli, TagsTravelMp3ToFlacToOggToFlac) {
    // One folder per hop: MP3 to FLAC, FLAC to Ogg, Ogg back to FLAC.
    for (const char* folder : {"flac", "ogg", "back"}) fs::create_directories(home_.file(folder));
    std::vector<std::string> mp3s, flacs, oggs, backs;
    for (const auto& t : mp3Cases()) {
        mp3s.push_back(dir->file(t.name + ".mp3"));
        flacs.push_back(out("flac", t.name + ".flac"));
        oggs.push_back(out("ogg", t.name + ".ogg"));
        backs.push_back(out("back", t.name + ".flac"));
    }
    // Each hop converts all its sources in one call. An ASSERT failure returns only from this
    // lambda, so later hops still run and fail on their own.
    auto step = [&](const std::string& format, const std::string& folder,
                    const std::vector<std::string>& sources) {
        // The six common values alone, as they travel with tagsall=0 (every field travels
        // otherwise: tests/cli/tagmap_cli_test.cpp).
        std::vector<std::string> args{"-q",    "-f",       format, "-o", home_.file(folder),
                                      "--set", "tagsall=0"};
        args.insert(args.end(), sources.begin(), sources.end());
        const auto r = convert(args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    };
    step("flac", "flac", mp3s);
    step("ogg", "ogg", flacs);
    step("flac", "back", oggs);
    // mutagenRead returns one tag map per path, in the order given.
    const auto inFlac = mutagenRead(flacs);
    const auto inOgg = mutagenRead(oggs);
    const auto inBack = mutagenRead(backs);

    for (size_t i = 0; i < mp3Cases().size(); ++i) {
        SCOPED_TRACE(mp3Cases()[i].name);
        const TagValues& want = mp3Cases()[i].values;
        // The maps are copied so [] can be used on a key that may be missing; a missing key reads
        // as an empty value.
        TagValues flac = inFlac[i], ogg = inOgg[i], back = inBack[i];
        for (const char* key : {"title", "artist", "album", "year", "genre"}) {
            EXPECT_EQ(flac[key], want.at(key)) << "FLAC " << key;
            EXPECT_EQ(ogg[key], want.at(key)) << "Ogg " << key;
            EXPECT_EQ(back[key], want.at(key)) << "FLAC again " << key;
        }
        // FLAC keeps the track text; Vorbis comments of Ogg outputs take it as a number,
        // which "3/12" is not.
        const std::string& track = want.at("track");
        // "7" has no slash and counts as a number; "3/12" does not.
        const bool number = track.find('/') == std::string::npos;
        EXPECT_EQ(flac["track"], track);
        // count guards the lookup, so a missing track reads as empty. For "3/12" the Ogg file must
        // have no track at all.
        EXPECT_EQ(ogg.count("track") ? ogg["track"] : "", number ? track : "");
        // The final FLAC can keep a track only if the Ogg file still had one.
        if (number) {
            EXPECT_EQ(back["track"], track);
        }
    }
}

}  // namespace
}  // namespace sonomorph
