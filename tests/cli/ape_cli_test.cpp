// sonomorph-cli with Monkey's Audio end to end: WAV to APE at every level decoded by
// ffmpeg bit for bit, tags from MP3 into APE read back by mutagen, and real APE files
// listed by info and converted to WAV.
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

struct PcmKind {
    const char* name;
    int bits;
    const char* soxEncoding;
    // One source sample layout: sox makes the WAV from bits and soxEncoding, and each APE made
    // from it is decoded back to ffmpegFormat so the bytes can be compared with the WAV's sample
    // data.
    const char* ffmpegFormat;  // raw format that holds the source's samples exactly
};

// Three kinds times mono and stereo make six sources; the level test converts each at five levels,
// giving 30 outputs.
constexpr std::array<PcmKind, 3> kKinds{{
    {"u8", 8, "unsigned-integer", "u8"},
    {"s16", 16, "signed-integer", "s16le"},
    {"s24", 24, "signed-integer", "s24le"},
}};

// The level names as the APE header's compression field is spelled out by info.
constexpr std::array<const char*, 5> kLevelNames{"Fast", "Normal", "High", "Extra High", "Insane"};

// For example, s24 in stereo gives "s24_stereo.wav". The level test cuts the last four characters
// to name the .ape output, so every name must end in ".wav".
std::string wavName(const PcmKind& k, int channels) {
    return std::string(k.name) + (channels == 1 ? "_mono" : "_stereo") + ".wav";
}

// The sources live in one static folder made once for the whole suite. Each test gets its own
// home_ for settings and outputs.
class ApeCli : public ::testing::Test {
  protected:
    // The six WAVs are made in parallel before the MP3 step, because lame reads s16_stereo.wav.
    // The tagged MP3 copies are made last, from plain.mp3.
    static void SetUpTestSuite() {
        dir = new TempDir;
        std::vector<std::pair<const PcmKind*, int>> made;
        for (const auto& k : kKinds)
            for (int channels : {1, 2}) made.emplace_back(&k, channels);
        // Inside the parallel loop a failed sox run is only recorded with EXPECT, so the other
        // sources are still made.
        parallelFor(made.size(), [&](size_t i) {
            const auto [k, channels] = made[i];
            // A tone, then noise: both the predictor and the range coder get work.
            const auto r = run({"sox",
                                "-n",
                                "-r",
                                "44100",
                                "-c",
                                std::to_string(channels),
                                "-b",
                                std::to_string(k->bits),
                                "-e",
                                k->soxEncoding,
                                dir->file(wavName(*k, channels)),
                                "synth",
                                "0.3",
                                "sine",
                                "440",
                                "sine",
                                "1500",
                                "gain",
                                "-2",
                                ":",
                                "synth",
                                "0.4",
                                "whitenoise",
                                "gain",
                                "-6"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        });
        // The WAV is 0.7 s long: 0.3 s of tone followed by 0.4 s of noise.
        const auto r = run({"lame", "--quiet", "--cbr", "-b", "96", dir->file("s16_stereo.wav"),
                            dir->file("plain.mp3")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The tag test looks each copy up as "<case name>.mp3" in this same folder, so the names
        // here and there must agree.
        writeTaggedCopies(dir->file("plain.mp3"), dir->path().string(), mp3Cases());
    }
    static void TearDownTestSuite() { delete dir; }

    // The tag layers written into the MP3, and the values the APE output must give back.
    struct Mp3Case {
        std::string name;
        std::vector<TagLayer> layers;
        TagValues expected;
    };
    // Function-local statics build the rows once and hand back the same vector on every call.
    // SetUpTestSuite and the tag test therefore see one order, and the tag test's index i depends
    // on it.
    static const std::vector<Mp3Case>& mp3Cases() {
        // These values hold characters outside Latin-1, so they go only into the ID3v2 rows.
        static const TagValues unicode{{"title", "Ça plane – 東京 ♪"},
                                       {"artist", "Motörhead"},
                                       {"album", "Ünïcode"},
                                       {"track", "3/12"},
                                       {"year", "2004"},
                                       {"genre", "Rock"}};
        // These values all fit Latin-1, the character set ID3v1 text uses.
        static const TagValues latin{{"title", "Café crème"}, {"artist", "Señor"},
                                     {"album", "Ça va"},      {"track", "12"},
                                     {"year", "1987"},        {"genre", "Pop"}};
        // The title is longer than ID3v1's 30-byte title field. The Lyrics3 row still expects the
        // whole title back, so the ID3v1 layer alone cannot satisfy it.
        static const TagValues longer{{"title", "A Title Far Longer Than Thirty Characters"},
                                      {"artist", "Artist"},
                                      {"album", "Album"},
                                      {"track", "5"},
                                      {"year", "1999"},
                                      {"genre", "Blues"}};
        // In every row the expected values are exactly the values written.
        static const std::vector<Mp3Case> rows{
            {"id3v24_utf8", {{"id3v24", unicode, 3}}, unicode},
            {"id3v23_utf16", {{"id3v23", unicode, 1}}, unicode},
            {"id3v1_latin1", {{"id3v1", latin}}, latin},
            {"id3v1_lyrics3", {{"id3v1", longer}, {"lyrics3", longer}}, longer},
        };
        return rows;
    }
    // args is taken by value, so putting "convert" in front leaves the caller's vector as it was.
    CommandResult convert(std::vector<std::string> args) {
        args.insert(args.begin(), "convert");
        return cli(home_, args);
    }
    // out("") names the out folder itself and is used as the -o target.
    std::string out(const std::string& name) const { return home_.file("out/" + name); }
    // Runs before each test, because every convert here writes into home_'s out folder.
    void SetUp() override { fs::create_directories(home_.file("out")); }

    // static inline lets the pointer be defined inside the class. It stays null until
    // SetUpTestSuite runs.
    static inline TempDir* dir = nullptr;
    TempDir home_;
};

// Five cli runs run in parallel, one per level. Each run converts all six sources in one call
// inside its own home.
TEST_F(ApeCli, WavToApeAtEveryLevelDecodesBitExactAndNamesItsLevel) {
    struct Output {
        std::string label, path, source;
        const PcmKind* kind;
        int channels, level;
    };
    std::vector<std::vector<Output>> outputs(kLevelNames.size());
    std::vector<std::string> errors(kLevelNames.size());
    std::vector<std::string> notes(kLevelNames.size());  // stderr of each level's run
    // The homes are kept here so they outlast the parallel loop. Their outputs are decoded and
    // probed only after it ends.
    std::vector<std::unique_ptr<TempDir>> homes(kLevelNames.size());
    parallelFor(kLevelNames.size(), [&](size_t l) {
        // Index 0 gives apecompression=1, which is "Fast"; index 4 gives 5, which is "Insane".
        const int level = static_cast<int>(l) + 1;
        homes[l] = std::make_unique<TempDir>();
        const TempDir& h = *homes[l];
        fs::create_directories(h.file("out"));
        std::vector<std::string> args{
            "convert", "-q",          "-f",    "ape",
            "-o",      h.file("out"), "--set", "apecompression=" + std::to_string(level)};
        for (const auto& k : kKinds)
            for (int channels : {1, 2}) {
                const std::string name = wavName(k, channels);
                args.push_back(dir->file(name));
                // For example, "u8_mono.wav" becomes "u8_mono.ape" in this level's out folder.
                outputs[l].push_back({"level " + std::to_string(level) + " " + name,
                                      h.file("out/" + name.substr(0, name.size() - 4) + ".ape"),
                                      dir->file(name), &k, channels, level});
            }
        const auto r = cli(h, args);
        // stderr is kept even when the run succeeds, because the "saved at Extra High" note is
        // read from it later.
        notes[l] = r.err;
        if (r.exitCode != 0) errors[l] = "level " + std::to_string(level) + ": " + r.out + r.err;
    });
    for (const auto& e : errors) EXPECT_EQ(e, "");

    // The outputs are flattened level by level. The info call below takes its paths in this same
    // order, so info[i] matches all[i].
    std::vector<Output> all;
    for (const auto& row : outputs) all.insert(all.end(), row.begin(), row.end());
    std::vector<std::vector<uint8_t>> decoded(all.size());
    // decodeMany takes one raw format per call, so the outputs are decoded in groups by sample
    // kind. at maps each decoded buffer back to its index in all.
    for (const auto& k : kKinds) {
        std::vector<std::string> paths;
        std::vector<size_t> at;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].kind == &k) {
                paths.push_back(all[i].path);
                at.push_back(i);
            }
        auto raw = decodeMany(paths, k.ffmpegFormat);
        for (size_t j = 0; j < at.size(); ++j) decoded[at[j]] = std::move(raw[j]);
    }
    std::vector<std::string> args{"info", "--json"};
    for (const auto& o : all) args.push_back(o.path);
    // One info run covers all 30 files.
    const auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const Output& o = all[i];
        SCOPED_TRACE(o.label);
        // The comparison is byte for byte, so the kind's ffmpegFormat must match the WAV's sample
        // layout exactly.
        const auto source = waveData(o.source);
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(decoded[i].size(), source.size());
        EXPECT_TRUE(decoded[i] == source) << "ffmpeg's decode differs from the source";
        auto facts = info[i];
        // Where decoders would disagree at Insane, the file is saved at Extra High and
        // the run says so for that source.
        const bool savedLower = notes[static_cast<size_t>(o.level - 1)].find(
                                    o.source + ": saved at Extra High") != std::string::npos;
        // Only a level-5 encode of the stereo 24-bit source may fall back to the lower level.
        EXPECT_TRUE(!savedLower || (o.level == 5 && o.channels == 2 && o.kind->bits == 24));
        // For example, level 5 saved lower gives index 3, "Extra High", and level 2 gives index 1,
        // "Normal".
        const size_t named = static_cast<size_t>(o.level - 1) - (savedLower ? 1 : 0);
        // The JSON string keeps its quotes in the parsed value, so they are part of the expected
        // text.
        EXPECT_EQ(facts["format"], std::string("\"APE : ") + kLevelNames[named] + "\"");
        EXPECT_EQ(facts["channels"], std::to_string(o.channels));
        EXPECT_EQ(facts["bits"], std::to_string(o.kind->bits));
        // For example, 24-bit stereo gives 6 bytes per frame.
        const int frameBytes = o.channels * o.kind->bits / 8;
        // For example, 0.7 s at 44100 Hz is 30870 frames. 30870 / 44100 is 0.7, which rounds to 1.
        EXPECT_EQ(facts["duration"], std::to_string(std::lround(static_cast<double>(source.size()) /
                                                                frameBytes / 44100)));
    }
}

// All four tagged MP3s go through one convert run, and their APE outputs are then read by mutagen
// and by info.
TEST_F(ApeCli, TagsFromMp3ReadBackAsApeItems) {
    std::vector<std::string> args{"-q", "-f", "ape", "-o", out("")};
    std::vector<std::string> outputs;
    for (const auto& t : mp3Cases()) {
        args.push_back(dir->file(t.name + ".mp3"));
        outputs.push_back(out(t.name + ".ape"));
    }
    const auto r = convert(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // mutagenRead returns one entry per path, in the order of outputs.
    const auto read = mutagenRead(outputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(mp3Cases()[i].name);
        TagValues got = read[i];
        // The track keeps its text, "3/12" included.
        for (const auto& [key, value] : mp3Cases()[i].expected) EXPECT_EQ(got[key], value) << key;
    }
    // And our own reader takes the same values back from the APE tag.
    std::vector<std::string> infoArgs{"info", "--json"};
    // Only the APE outputs are listed, in the same order as mp3Cases(), so info[i] lines up with
    // case i.
    infoArgs.insert(infoArgs.end(), outputs.begin(), outputs.end());
    const auto info = parseInfoJson(cli(home_, infoArgs).out);
    ASSERT_EQ(info.size(), outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(mp3Cases()[i].name);
        for (const auto& [key, value] : mp3Cases()[i].expected)
            EXPECT_EQ(info[i].at("tag." + key), value) << key;
    }
}

// The shared files from Monkey's Audio's own encoder, with the level their header names
// in the test media's list of sources.
struct RealFile {
    // The file name under the test data's ape folder.
    std::string name;
    // The level text such as "High" or "Extra High". It stays empty unless SOURCES.tsv has a line
    // for the file.
    std::string level;
    bool hasAudio;  // a header-only file has nothing to decode
};

// A line that starts with "ape/<name>" and a tab, and holds "compression … (Extra High)", gives
// the level "Extra High": the text between the first "(" after "compression " and the next ")".
std::vector<RealFile> realFiles() {
    std::vector<RealFile> files{{"full.ape", "", true},
                                {"image.ape", "", true},
                                {"mac-399-tagged.ape", "", true},
                                {"mac-399-id3v2.ape", "", true},
                                {"mac-390-hdr.ape", "", false}};
    std::ifstream sources(testdata("SOURCES.tsv"));
    for (std::string line; std::getline(sources, line);) {
        for (auto& f : files) {
            // rfind(…, 0) == 0 tests whether the line starts with that text. The tab keeps one
            // name from matching a longer name that begins with it.
            if (line.rfind("ape/" + f.name + "\t", 0) != 0) continue;
            const auto at = line.find("compression ");
            const auto open = line.find('(', at);
            const auto close = line.find(')', open);
            // If "compression " is missing, find('(', npos) also gives npos, so the level stays
            // empty and the test's ASSERT_FALSE catches it.
            if (at != std::string::npos && open != std::string::npos && close != std::string::npos)
                f.level = line.substr(open + 1, close - open - 1);
        }
    }
    return files;
}

TEST_F(ApeCli, RealFilesListWithLevelDurationAndTagsAndConvertToWhatFfmpegDecodes) {
    const auto files = realFiles();
    std::vector<std::string> paths, args{"info", "--json"};
    for (const auto& f : files) paths.push_back(testdata("ape/" + f.name));
    args.insert(args.end(), paths.begin(), paths.end());
    const auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), files.size());

    // mutagen's reading of the headers (past an ID3v2 tag in front) and the APE items.
    const auto headers = python(
        "import io, sys\nfrom mutagen.monkeysaudio import MonkeysAudio\n"
        "from mutagen.id3 import ID3, ID3NoHeaderError\n"
        "for p in sys.argv[1:]:\n"
        "    data = open(p, 'rb').read()\n"
        "    try:\n"
        "        data = data[ID3(p).size:]\n"
        "    except ID3NoHeaderError:\n"
        "        pass\n"
        "    i = MonkeysAudio(fileobj=io.BytesIO(data)).info\n"
        "    print(repr(i.length), i.channels, i.sample_rate, i.bits_per_sample)\n",
        paths);
    ASSERT_EQ(headers.exitCode, 0) << headers.err;
    std::istringstream in(headers.out);
    const auto tags = mutagenRead(paths);

    std::vector<std::string> convertArgs{"-q", "-f", "wav", "-o", out("")};
    for (size_t i = 0; i < files.size(); ++i) {
        const RealFile& f = files[i];
        SCOPED_TRACE(f.name);
        double length = 0;
        int channels = 0, rate = 0, bits = 0;
        in >> length >> channels >> rate >> bits;
        auto o = info[i];
        ASSERT_EQ(o["valid"], "true");
        ASSERT_FALSE(f.level.empty());
        EXPECT_EQ(o["format"], "\"APE : " + f.level + "\"");
        // nearbyint follows the current rounding mode, which by default rounds halves to even.
        EXPECT_EQ(o["duration"], std::to_string(static_cast<long>(std::nearbyint(length))));
        EXPECT_EQ(o["channels"], std::to_string(channels));
        EXPECT_EQ(o["samplerate"], std::to_string(rate));
        EXPECT_EQ(o["bits"], std::to_string(bits));
        // The APE tag is the last of the cascade; where there is one it wins. Its values
        // are kept to their first 250 bytes, never half a character.
        TagValues t = tags[i];
        // Tags are compared only where mutagen found a title, which is taken as a sign that the
        // file has a tag.
        if (t.count("title")) {
            for (const char* key : {"title", "artist", "album", "track", "year", "genre"}) {
                std::string want = t[key];
                if (want.size() > 250) {
                    size_t cut = 250;
                    while (cut > 0 && (static_cast<unsigned char>(want[cut]) & 0xC0) == 0x80) --cut;
                    want.resize(cut);
                }
                EXPECT_EQ(o[std::string("tag.") + key], want) << key;
            }
        }
        // The header-only file is listed by info but left out of the convert.
        if (f.hasAudio) convertArgs.push_back(paths[i]);
    }

    const auto r = convert(convertArgs);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].hasAudio) continue;
        SCOPED_TRACE(files[i].name);
        // For example, "mac-399-tagged.ape" is written as "mac-399-tagged.wav".
        const auto data = waveData(out(fs::path(files[i].name).stem().string() + ".wav"));
        const auto decoded = ffmpegDecode(paths[i], "s16le");
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(data.size(), decoded.size());
        EXPECT_TRUE(data == decoded) << "the PCM differs from ffmpeg's decode";
    }
}

TEST_F(ApeCli, BrokenApeFilesAreRefusedWithoutHarm) {
    // A fuzzed header and a file cut short: info answers for each, convert fails them
    // cleanly and leaves no output.
    const std::vector<std::string> broken{testdata("ape/zerodiv.ape"),
                                          testdata("ape/mac-390-hdr.ape")};
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), broken.begin(), broken.end());
    const auto info = cli(home_, args);
    // info may exit with 0 or 1, but it still has to give one entry per broken file.
    EXPECT_LE(info.exitCode, 1) << info.err;
    EXPECT_EQ(parseInfoJson(info.out).size(), broken.size());
    for (const auto& path : broken) {
        SCOPED_TRACE(path);
        // Each file is converted alone, so exit code 1 belongs to that one file.
        const auto r = convert({"-f", "wav", "-o", out(""), path});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_FALSE(fs::exists(out(fs::path(path).stem().string() + ".wav")));
    }
}

}  // namespace
}  // namespace sonomorph
