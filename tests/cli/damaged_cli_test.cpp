// sonomorph-cli with sources that are cut short, not regular files, or cannot be written
// out: damaged sources end "Done, source damaged" with the output of what was read and
// exit code 1, healthy files of the same tools stay "Done!", FIFOs are refused at once,
// and every failure names its reason.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// The status word a damaged source gets in the CLI's status column. Two tests below compare
// against it.
constexpr const char* kDamaged = "Done, source damaged";

// A source made by an outside tool from the 6-second stereo tone "tone.wav" (or made
// directly by the tool, "{out}" standing for the file to make).
struct Made {
    // The file's name inside the suite's shared TempDir. Its extension picks the format the source
    // is written in.
    std::string name;
    // The argument vector with whole-argument placeholders. Rows with an empty command are made in
    // SetUpTestSuite instead of by running a tool.
    std::vector<std::string> command;
};

// Takes cmd by value, so the shared rows are never changed. Only arguments that are exactly
// "{in}", "{short}" or "{out}" are replaced. For that reason the piped sox row hands its output
// path to sh as "$0" instead of embedding "{out}" in the script.
std::vector<std::string> expand(std::vector<std::string> cmd, const TempDir& dir,
                                const std::string& name) {
    for (auto& a : cmd) {
        if (a == "{in}") a = dir.file("tone.wav");
        if (a == "{short}") a = dir.file("short.wav");
        if (a == "{out}") a = dir.file(name);
    }
    return cmd;
}

// Built once on first call. SetUpTestSuite makes every row, and HealthyFilesOfEveryToolEndDone
// converts every row, so adding a row adds a source that must end "Done!".
const std::vector<Made>& healthy() {
    static const std::vector<Made> rows{
        {"sox.wav", {"sox", "{in}", "{out}"}},
        {"ffmpeg.wav", {"ffmpeg", "-v", "error", "-i", "{in}", "{out}"}},
        {"float.wav", {"sox", "{in}", "-e", "floating-point", "-b", "32", "{out}"}},
        // Written to a pipe: sox leaves a size of nearly 2 GiB, which states no length.
        {"sox_piped.wav",
         {"sh", "-c", "sox -n -r 44100 -c 2 -t wav - synth 1 sine 440 | cat > \"$0\"", "{out}"}},
        {"lame_cbr.mp3", {"lame", "--quiet", "-b", "128", "{in}", "{out}"}},
        {"lame_vbr.mp3", {"lame", "--quiet", "-V", "4", "{in}", "{out}"}},
        {"lame_mpeg2_mono.mp3",
         {"lame", "--quiet", "-m", "m", "--resample", "22.05", "-b", "32", "{in}", "{out}"}},
        {"lame_short.mp3", {"lame", "--quiet", "-b", "128", "{short}", "{out}"}},
        {"ffmpeg.mp3", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "libmp3lame", "{out}"}},
        {"flac.flac", {"flac", "-s", "{in}", "-o", "{out}"}},
        {"flac_short.flac", {"flac", "-s", "{short}", "-o", "{out}"}},
        {"ffmpeg.flac", {"ffmpeg", "-v", "error", "-i", "{in}", "{out}"}},
        {"sox.flac", {"sox", "{in}", "{out}"}},
        {"oggenc.ogg", {"oggenc", "-Q", "{in}", "-o", "{out}"}},
        {"oggenc_short.ogg", {"oggenc", "-Q", "{short}", "-o", "{out}"}},
        {"ffmpeg.ogg", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{out}"}},
        {"sox.ogg", {"sox", "{in}", "{out}"}},
        {"ffmpeg.opus", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "libopus", "{out}"}},
        {"ffmpeg.tta", {"ffmpeg", "-v", "error", "-i", "{in}", "{out}"}},
        {"ffmpeg.wv", {"ffmpeg", "-v", "error", "-i", "{in}", "{out}"}},
        {"ffmpeg.adx", {"ffmpeg", "-v", "error", "-i", "{in}", "{out}"}},
        {"ffmpeg.spx",
         {"ffmpeg", "-v", "error", "-i", "{in}", "-ar", "16000", "-c:a", "libspeex", "{out}"}},
        {"ape.ape", {}},  // made by our own writer below
        // Tags after the audio are no damage: made below from lame_cbr.mp3 and flac.flac.
        {"lyrics3_id3v1.mp3", {}},
        {"id3v1.flac", {}},
    };
    return rows;
}

class DamagedCli : public ::testing::Test {
  protected:
    // Makes the sources once for all tests: tone.wav (6 s of 44.1 kHz stereo 16-bit pink noise),
    // short.wav (0.05 s sine), then each healthy row. An ASSERT failing here returns from this
    // function, so later sources stay unmade.
    static void SetUpTestSuite() {
        dir = new TempDir;
        auto r = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir->file("tone.wav"),
                      "synth", "6", "pinknoise", "gain", "-8"});
        // Every row's command reads tone.wav or short.wav, so both must exist before the parallel
        // loop starts.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir->file("short.wav"), "synth",
                 "0.05", "sine", "440"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Encoders run concurrently, each writing its own file. EXPECT only marks the failing row,
        // and the other rows are still made.
        parallelFor(healthy().size(), [&](size_t i) {
            const Made& m = healthy()[i];
            // Rows with no command are made after this loop, from files the loop has written.
            if (m.command.empty()) return;
            const auto made = run(expand(m.command, *dir, m.name));
            EXPECT_EQ(made.exitCode, 0) << m.name << ": " << made.err;
        });
        // Monkey's Audio has no encoder on the system: our writer makes it.
        TempDir home;
        // Runs the program under test with a throwaway home that lives only for this call.
        r = cli(home,
                {"convert", "-q", "-f", "ape", "-o", dir->file("apeout"), dir->file("tone.wav")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // convert names its output after the source stem inside apeout. The rename gives it the
        // name the "ape.ape" row expects.
        fs::rename(dir->file("apeout/tone.ape"), dir->file("ape.ape"));
        // 128 bytes starting with "TAG" and then the start of the title field, with every other
        // byte zero: the fixed ID3v1 layout.
        std::string id3v1(128, '\0');
        id3v1.replace(0, 8, "TAGTitle");
        // Copies a made source to a new name with tail appended. The source file itself stays as
        // it was.
        const auto appended = [&](const std::string& from, const std::string& to,
                                  const std::string& tail) {
            auto bytes = readFile(dir->file(from));
            bytes.insert(bytes.end(), tail.begin(), tail.end());
            writeFile(dir->file(to), bytes);
        };
        // A Lyrics3 v2 block (from "LYRICSBEGIN" to "LYRICS200") followed by the ID3v1 tag, both
        // after the MP3 audio.
        appended("lame_cbr.mp3", "lyrics3_id3v1.mp3",
                 "LYRICSBEGININD0000210EAL00005Album000035LYRICS200" + id3v1);
        appended("flac.flac", "id3v1.flac", id3v1);
    }
    static void TearDownTestSuite() { delete dir; }

    // "cut_ffmpeg_mp3.mp3" for "ffmpeg.mp3": the cut files of one tool get outputs of
    // their own names.
    static std::string cutName(const std::string& name) {
        // The name must have an extension: with none, ext is empty and substr(1) throws
        // std::out_of_range.
        const fs::path p(name);
        const std::string ext = p.extension().string();
        // For "sox.flac": stem "sox", ext ".flac", giving "cut_sox_flac.flac". Its output stem
        // then differs from that of cut "sox.wav", which is "cut_sox_wav".
        return "cut_" + p.stem().string() + "_" + ext.substr(1) + ext;
    }

    // The first `fraction` of a made source's bytes, as a new file named cutName(name).
    std::string cut(const std::string& name, double fraction) const {
        // Reads from the suite's shared folder and writes into this test's work_, so every test
        // cuts its own copy. The cut point is size × fraction rounded down: 1 000 000 bytes at 0.4
        // keeps 400 000.
        const auto bytes = readFile(dir->file(name));
        const std::string path = work_.file(cutName(name));
        writeFile(path, std::vector<uint8_t>(
                            bytes.begin(),
                            bytes.begin() +
                                static_cast<long>(static_cast<double>(bytes.size()) * fraction)));
        return path;
    }

    // Status word per source from the CLI's status lines ("STATUS\tSOURCE -> OUTPUT").
    static std::map<std::string, std::string> statuses(const std::string& out) {
        std::map<std::string, std::string> result;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            const auto tab = line.find('\t');
            const auto arrow = line.find(" -> ");
            // Lines missing a tab or " -> " (summaries, other messages) are skipped.
            if (tab == std::string::npos || arrow == std::string::npos) continue;
            // Keyed by file name only, and a later line for the same name overwrites. For
            // "Done!\t/a/sox.wav -> /b/sox.wav", the text between the tab and the arrow is
            // "/a/sox.wav", so the key is "sox.wav" and the value is "Done!".
            result[fs::path(line.substr(tab + 1, arrow - tab - 1)).filename().string()] =
                line.substr(0, tab);
        }
        return result;
    }

    // The seconds of "ended at X s of Y s" in the note on `source`; {-1, -1} without one.
    static std::pair<double, double> endedAt(const std::string& err, const std::string& source) {
        // The pattern starts with the source's file name and ": ". Notes about other sources in
        // the same stderr therefore do not match, and only the first match counts.
        const std::regex note(fs::path(source).filename().string() +
                              R"(: ended at ([0-9.]+) s of ([0-9.]+) s)");
        std::smatch m;
        if (!std::regex_search(err, m, note)) return {-1, -1};
        // For "ended at 2.4 s of 6.0 s" this returns {2.4, 6.0}.
        return {std::stod(m[1]), std::stod(m[2])};
    }

    // Shared by all tests of the suite. It is valid only between SetUpTestSuite and
    // TearDownTestSuite.
    static inline TempDir* dir = nullptr;
    // gtest builds a new fixture for each test, so every test gets fresh home and work folders.
    TempDir home_, work_;
};

TEST_F(DamagedCli, HealthyFilesOfEveryToolEndDone) {
    // One convert run covers all healthy sources, so one damaged verdict anywhere shows up in the
    // exit code.
    std::vector<std::string> args{"convert", "-f", "wav", "-o", work_.file("out")};
    for (const auto& m : healthy()) args.push_back(dir->file(m.name));
    const auto r = cli(home_, args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto seen = statuses(r.out);
    for (const auto& m : healthy())
        EXPECT_EQ(seen.count(m.name) ? seen.at(m.name) : "", "Done!") << m.name << "\n" << r.err;
    // No damage note and no decoding error may appear for any of the healthy sources.
    EXPECT_EQ(r.err.find("ended at"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("decoding error"), std::string::npos) << r.err;

    // info tells no damage of them either.
    std::vector<std::string> info{"info"};
    for (const auto& m : healthy()) info.push_back(dir->file(m.name));
    const auto i = cli(home_, info);
    EXPECT_EQ(i.exitCode, 0) << i.out << i.err;
    // The truncated test below shows info prints "damaged:" for cut files, so its absence here
    // means none was judged damaged.
    EXPECT_EQ(i.out.find("damaged:"), std::string::npos) << i.out;
}

TEST_F(DamagedCli, TruncatedSourcesEndDamagedWithTheOutputOfWhatWasRead) {
    struct Case {
        std::string name;
        double stated;  // seconds the header states; 0: the reason is not a length
        std::string reason;
    };
    // An MP3's Info frame count includes the encoder delay and padding.
    const std::vector<Case> cases{
        {"sox.wav", 6.0, "ended at"},
        {"float.wav", 6.0, "ended at"},
        {"flac.flac", 6.0, "ended at"},
        {"ffmpeg.flac", 6.0, "ended at"},
        {"lame_cbr.mp3", 6.03, "ended at"},
        {"lame_vbr.mp3", 6.03, "ended at"},
        {"ffmpeg.mp3", 6.03, "ended at"},
        {"oggenc.ogg", 0, "the stream has no end page"},
        {"ffmpeg.ogg", 0, "the stream has no end page"},
        {"ape.ape", 6.0, "ended at"},
    };
    std::vector<std::string> args{"convert", "-f", "wav", "-o", work_.file("out")};
    // Each source is cut to 40 % of its bytes. From the 6 s tone that leaves about 2.4 s, and the
    // 1.5–3.5 s window below allows for headers and frame edges.
    for (const auto& c : cases) args.push_back(cut(c.name, 0.4));
    const auto r = cli(home_, args);
    // Exit code 1 because sources are damaged, even though every output is still written.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto seen = statuses(r.out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = work_.file(cutName(c.name));
        EXPECT_EQ(seen.count(cutName(c.name)) ? seen.at(cutName(c.name)) : "", kDamaged) << r.out;
        // The note on stderr starts with the cut file's name followed by ": ".
        EXPECT_NE(r.err.find(cutName(c.name) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // The output keeps the source stem, for example out/cut_sox_wav.wav.
        const std::string output = work_.file("out/" + fs::path(source).stem().string() + ".wav");
        ASSERT_TRUE(fs::exists(output));
        // The output is a whole WAV holding what was read: about 40 % of the source.
        const double held = std::stod(probe(output)["duration_ts"]) / 44100.0;
        EXPECT_GT(held, 1.5);
        EXPECT_LT(held, 3.5);
        // The Ogg cases have stated 0 and skip this, because their reason carries no length.
        if (c.stated > 0) {
            const auto [at, of] = endedAt(r.err, source);
            // The length the header states, within 0.06 s. For the MP3s it is 6.03 because the
            // Info frame count includes delay and padding.
            EXPECT_NEAR(of, c.stated, 0.06) << r.err;
            // The note tells where the output ends.
            EXPECT_NEAR(at, held, 0.06) << r.err;
        }
    }

    // info sees what the header states against what the file holds.
    const auto i =
        cli(home_, {"info", work_.file(cutName("sox.wav")), work_.file(cutName("lame_vbr.mp3")),
                    work_.file(cutName("oggenc.ogg"))});
    EXPECT_EQ(i.exitCode, 0) << i.err;
    // The cut WAV's header still states 6.0 s, and 40 % of it gives 2.4 s.
    EXPECT_NE(i.out.find("damaged:     ended at 2.4 s of 6.0 s"), std::string::npos) << i.out;
    // find and rfind differ only when "ended at" appears at least twice: once for the WAV and once
    // for the MP3.
    EXPECT_NE(i.out.find("damaged:     ended at"), i.out.rfind("damaged:     ended at"))
        << "the MP3's Info frame count states more than its frames hold\n"
        << i.out;
    // The cut Ogg has no length in its note, only this reason.
    EXPECT_NE(i.out.find("damaged:     the stream has no end page"), std::string::npos) << i.out;
}

TEST_F(DamagedCli, DamagedFlacKeepsTagsAndPassesVerify) {
    const std::string tagged = work_.file("tagged.flac");
    // flac's --tag options write the two tags that must survive the conversion.
    auto r = run({"flac", "-s", "--tag=TITLE=Cut Short", "--tag=ARTIST=Tester",
                  dir->file("tone.wav"), "-o", tagged});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto bytes = readFile(tagged);
    const std::string source = work_.file("halved.flac");
    // Keeps the first bytes.size()/2 bytes, rounding down for an odd size. The FLAC header still
    // states the full 6 s.
    writeFile(source, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));

    // The same halved source is converted once to FLAC and once to MP3, each into its own folder.
    for (const std::string format : {"flac", "mp3"}) {
        SCOPED_TRACE(format);
        const std::string folder = work_.file("verified_" + format);
        r = cli(home_, {"convert", "-f", format, "--verify", "-o", folder, source});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(statuses(r.out)["halved.flac"], kDamaged) << r.out << r.err;
        // --verify is requested, yet no message containing "Verify" may appear for this damaged
        // source.
        EXPECT_EQ(r.err.find("Verify"), std::string::npos) << r.err;
        const std::string output = folder + "/halved." + format;
        ASSERT_TRUE(fs::exists(output));
        const auto tags = mutagenRead({output});
        ASSERT_EQ(tags.size(), 1u);
        // mutagenRead returns one map per file, with lower-case keys.
        EXPECT_EQ(tags[0].count("title") ? tags[0].at("title") : "", "Cut Short");
        EXPECT_EQ(tags[0].count("artist") ? tags[0].at("artist") : "", "Tester");
        if (format == "flac") {
            // flac -t decodes the output completely; exit code 0 means it decoded without error.
            EXPECT_EQ(run({"flac", "-s", "-t", output}).exitCode, 0);
            const auto [at, of] = endedAt(r.err, source);
            // The tolerance is tighter than for the cut files because the FLAC header states the
            // exact sample count.
            EXPECT_NEAR(of, 6.0, 0.01) << r.err;
            // The note's end point must equal the length of the FLAC output.
            EXPECT_NEAR(std::stod(probe(output)["duration_ts"]) / 44100.0, at, 0.06);
        }
    }
}

// Runs the CLI with a time limit: a source that blocks fails the test instead of hanging.
CommandResult cliWithin(const TempDir& home, std::vector<std::string> args) {
    // timeout stops the CLI after 60 s and kills it 5 s later if it is still running. A read
    // blocked on a FIFO with no writer then ends with timeout's exit code instead of hanging the
    // suite.
    args.insert(args.begin(), {"timeout", "-k", "5", "60", program("sonomorph-cli")});
    // The CLI's configuration and home point into the test's own folder.
    return run(args, {"XDG_CONFIG_HOME=" + home.file("config"), "HOME=" + home.path().string()});
}

TEST_F(DamagedCli, FifoSourcesAreRefusedAtOnce) {
    const std::string fifo = work_.file("pipe.wav");
    // No process ever opens this FIFO for writing, so reading it would block. The CLI must refuse
    // it without opening it for reading.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = work_.file("scanned");
    fs::create_directories(folder);
    // A regular file beside the FIFO gives the folder scan something to convert.
    fs::copy_file(dir->file("sox.wav"), folder + "/good.wav");
    ASSERT_EQ(::mkfifo((folder + "/pipe.flac").c_str(), 0644), 0);

    struct Case {
        std::string what;
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // on stderr
        std::string out;  // on stdout
    };
    // Given directly, the FIFO fails with exit 1. info reports the reason on stdout. A folder scan
    // skips pipe.flac with a message and still exits 0 after converting good.wav.
    const std::vector<Case> cases{
        {"info", {"info", fifo}, 1, "", "reason:      not a regular file"},
        {"info --json", {"info", "--json", fifo}, 1, "", "\"reason\":\"not a regular file\""},
        {"convert",
         {"convert", "-f", "mp3", "-o", work_.file("o1"), fifo},
         1,
         "pipe.wav: not a regular file",
         ""},
        {"convert a scanned folder",
         {"convert", "-f", "wav", "-o", work_.file("o2"), folder},
         0,
         "pipe.flac: not a regular file",
         "Done!\t" + folder + "/good.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = cliWithin(home_, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        // An empty expected text is found at position 0, so cases with "" check only the other
        // stream.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
}

TEST_F(DamagedCli, UnreadableStreamSourcesSayTheFileCannotBeRead) {
    std::vector<std::string> sources;
    // Each of four extensions gets two sources: an empty file and 20 000 bytes of junk.
    for (const std::string ext : {"opus", "spx", "adx", "tta"}) {
        sources.push_back(work_.file("empty." + ext));
        writeFile(sources.back(), std::string());
        sources.push_back(work_.file("garbage." + ext));
        std::string junk(20000, '\0');
        // The bytes follow a fixed formula, so every run writes the same junk file.
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 7919 >> 3);
        writeFile(sources.back(), junk);
    }
    for (const auto& source : sources) {
        SCOPED_TRACE(source);
        const auto r = cli(home_, {"convert", "-f", "wav", "-o", work_.file("out"), source});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" channels; "), std::string::npos) << r.err;
    }
}

TEST_F(DamagedCli, AnOutputNameTooLongIsSaidForEveryWriter) {
    // 252 + ".au" = 255 bytes, the most a name may have; every output extension but
    // "au" itself is longer.
    const std::string source = work_.file(std::string(252, 'n') + ".au");
    // sox writes the .au source from the 0.05 s short.wav, so it stays tiny.
    ASSERT_EQ(run({"sox", dir->file("short.wav"), source}).exitCode, 0);
    for (const std::string format : {"mp3", "wma", "ogg", "wav", "amr", "flac", "ape", "m4a"}) {
        SCOPED_TRACE(format);
        const std::string folder = work_.file("long_" + format);
        const auto r = cli(home_, {"convert", "-f", format, "-o", folder, source});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("Failed!\t" + source), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("The output name is too long"), std::string::npos) << r.err;
        // The reason given must be the name length, with no message containing "initialize".
        EXPECT_EQ(r.err.find("initialize"), std::string::npos) << r.err;
        // The folder may be missing or empty, but it must not hold any partial output.
        EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
    }
}

TEST_F(DamagedCli, AFullDiskIsNamedWithTheFileForEveryWriter) {
    // A small file system of the test's own: a tmpfs mounted in a private mount namespace.
    const std::string folder = work_.file("small");
    fs::create_directories(folder);
    // unshare -r gives a user namespace mapped to root and -m a private mount namespace. This
    // first mount only probes whether that works here; it vanishes with the shell.
    if (run({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=32k none \"$0\"", folder})
            .exitCode != 0)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string source = work_.file("noise.wav");
    // 40 s of 16-bit stereo noise at 44.1 kHz is about 7 MB, and noise compresses poorly, so every
    // format's output overflows the 32 KiB tmpfs.
    ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "40",
                   "whitenoise"})
                  .exitCode,
              0);
    for (const std::string format : {"mp3", "wma", "ogg", "wav", "amr", "flac", "ape", "m4a"}) {
        SCOPED_TRACE(format);
        // Each format gets its own fresh, empty tmpfs over folder ($0). sh runs the CLI ("$@")
        // under timeout and keeps its exit code. It then prints "LEFT:" and lists the tmpfs while
        // it is still mounted, and exits with the CLI's code.
        const auto r = run(
            {"unshare", "-rm", "sh", "-c",
             "mount -t tmpfs -o size=32k none \"$0\" && \"$@\"; rc=$?; echo LEFT:; ls -A \"$0\"; "
             "exit $rc",
             folder, "timeout", "-k", "5", "300", program("sonomorph-cli"), "convert", "-f", format,
             "-o", folder, source},
            {"XDG_CONFIG_HOME=" + home_.file("config"), "HOME=" + home_.path().string()});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        // The status line names both the source and a destination inside the small file system.
        EXPECT_NE(r.out.find("Failed!\t" + source + " -> " + folder), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("sonomorph-cli: " + source + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
        // The disk-full message must come with the file's name and not as a bare "Error:" text.
        EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
        // The partial output is gone: `ls -A` of the file system printed nothing.
        const auto left = r.out.find("LEFT:\n");
        ASSERT_NE(left, std::string::npos) << r.out;
        // 6 is the length of "LEFT:\n". Anything printed after it would be a leftover file.
        EXPECT_EQ(r.out.substr(left + 6), "") << r.out;
    }
}

}  // namespace
}  // namespace sonomorph
