// sonomorph-cli with MP3 end to end: what info reports of MP3 files from lame and ffmpeg
// with every kind of tag, WAV to MP3 under the bitrate, VBR, channel and rate settings,
// tags carried from MP3 into MP3, MP3 to WAV, and a conversion that cannot write.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <set>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

constexpr std::array<int, 15> kBitrates{320, 256, 224, 192, 160, 128, 112, 96,
                                        80,  64,  56,  48,  40,  32,  16};
// What a setting of 0.5 s gives at every rate MP3 knows.
constexpr std::array<int, 9> kRates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr double kToneSeconds = 0.5;

std::string toneName(int rate, int channels) {
    return "tone_" + std::to_string(rate) + (channels == 1 ? "_mono" : "_stereo") + ".wav";
}

// Media shared by the tests of this program, made once: a tone per rate and channel
// count, and MP3 files from lame and ffmpeg.
class Media {
  public:
    static Media& get() {
        static Media media;
        return media;
    }
    std::string tone(int rate, int channels) const { return dir_.file(toneName(rate, channels)); }
    std::string file(const std::string& name) const { return dir_.file(name); }

  private:
    Media() {
        std::vector<std::pair<int, int>> tones;
        for (int rate : kRates)
            for (int channels : {1, 2}) tones.emplace_back(rate, channels);
        parallelFor(tones.size(), [&](size_t i) {
            const auto [rate, channels] = tones[i];
            const auto r =
                run({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b",
                     "16", tone(rate, channels), "synth", std::to_string(kToneSeconds), "sine",
                     "440", "sine", "1250", "gain", "-4"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        });
        // Three seconds, so that durations round far from a half.
        for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
                 {"long_stereo.wav", "-r 44100 -c 2"}, {"long_mono.wav", "-r 22050 -c 1"}}) {
            std::vector<std::string> cmd{"sox", "-n"};
            std::istringstream words(args);
            for (std::string w; words >> w;) cmd.push_back(w);
            cmd.insert(cmd.end(), {"-b", "16", file(name), "synth", "3", "sine", "300", "sine",
                                   "2100", "gain", "-4"});
            const auto r = run(cmd);
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
    }
    TempDir dir_;
};

/// What ffmpeg tells of MP3 files: header facts and the decoded length.
struct Mp3Facts {
    int rate = 0, channels = 0, kbps = 0;
    long samples = 0;  // per channel, as decoded (encoder delay and padding removed)
};

std::vector<Mp3Facts> mp3Facts(const std::vector<std::string>& paths) {
    const auto headers = probeMany(paths);
    const auto decoded = decodeMany(paths, "s16le");
    std::vector<Mp3Facts> out(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        auto h = headers[i];
        Mp3Facts& f = out[i];
        f.rate = std::atoi(h["rate"].c_str());
        f.channels = std::atoi(h["channels"].c_str());
        f.kbps = std::atoi(h["kbps"].c_str());
        if (f.channels > 0) f.samples = static_cast<long>(decoded[i].size()) / (2 * f.channels);
    }
    return out;
}

/// mutagen's reading of each file's MPEG stream: "CBR", "VBR", ... and the length.
std::vector<std::pair<std::string, double>> mutagenStreams(const std::vector<std::string>& paths) {
    const auto r = python(
        "import sys\nfrom mutagen.mp3 import MP3\n"
        "for p in sys.argv[1:]:\n"
        "    i = MP3(p).info\n"
        "    print(str(i.bitrate_mode).split('.')[-1], repr(i.length), i.bitrate)\n",
        paths);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::pair<std::string, double>> out;
    std::istringstream in(r.out);
    std::string mode;
    double length = 0;
    long bitrate = 0;
    while (in >> mode >> length >> bitrate)
        out.emplace_back(mode + " " + std::to_string(bitrate), length);
    out.resize(paths.size());
    return out;
}

// ---------------------------------------------------------------------------------------
// info on MP3 files: format text, duration and the tags of the ID3v1/ID3v2 cascade.

struct Encoding {
    std::string name;
    std::vector<std::string> command;  // source and output are appended (lame) or placed
    bool vbr;
    int kbps;  // CBR rate
    bool ffmpeg;
};

const std::vector<Encoding>& encodings() {
    static const std::vector<Encoding> rows{
        {"lame_cbr128", {"lame", "--quiet", "--cbr", "-b", "128"}, false, 128, false},
        {"lame_vbr", {"lame", "--quiet", "-V", "4"}, true, 0, false},
        {"lame_cbr64_mono", {"lame", "--quiet", "--cbr", "-b", "64"}, false, 64, false},
        // ffmpeg writes an ID3v2 tag of its own unless told not to; the tag cases add theirs.
        {"ffmpeg_cbr192",
         {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0"},
         false,
         192,
         true},
        {"ffmpeg_vbr", {"-c:a", "libmp3lame", "-q:a", "2", "-id3v2_version", "0"}, true, 0, true},
    };
    return rows;
}

const TagValues kUnicode{{"title", "Ça plane – 東京 ♪"},
                         {"artist", "Motörhead"},
                         {"album", "Ünïcode Ålbum"},
                         {"track", "7"},
                         {"year", "2004"},
                         {"genre", "Rock"}};
const TagValues kPlain{{"title", "Plain Title"}, {"artist", "Plain Artist"},
                       {"album", "Plain Album"}, {"track", "3/12"},
                       {"year", "2011"},         {"genre", "Jazz"}};
const TagValues kLatin{{"title", "Café crème"}, {"artist", "Señor"}, {"album", "Ça va"},
                       {"track", "12"},         {"year", "1987"},    {"genre", "Pop"}};
// Longer than ID3v1's 30 characters: only a Lyrics3 block keeps the whole text.
const TagValues kLong{{"title", "A Title Far Longer Than Thirty Characters Here"},
                      {"artist", "An Artist Whose Name Does Not Fit Either"},
                      {"album", "The Album With An Equally Long Name"},
                      {"track", "5"},
                      {"year", "1999"},
                      {"genre", "Blues"}};
const TagValues kOther{{"title", "Other"}, {"artist", "Someone Else"}, {"album", "Elsewhere"},
                       {"track", "9"},     {"year", "1970"},           {"genre", "Metal"}};

TagValues withoutAlbum(TagValues v) {
    v.erase("album");
    return v;
}

// What an ID3v1 tag keeps: 30 characters of the texts (its space padding is not part of
// them), the track as a number.
TagValues id3v1View(const TagValues& v) {
    TagValues out = v;
    for (const char* key : {"title", "artist", "album"}) {
        std::string text = out[key].substr(0, 30);
        text.erase(text.find_last_not_of(' ') + 1);
        out[key] = text;
    }
    out["track"] = out["track"].substr(0, out["track"].find('/'));
    return out;
}

struct TagCase {
    std::string name;
    std::vector<TagLayer> layers;
    TagValues expected;  // what the cascade delivers; missing keys are empty
};

const std::vector<TagCase>& tagCases() {
    static const std::vector<TagCase> rows{
        {"untagged", {}, {}},
        {"id3v23_utf16", {{"id3v23", kUnicode, 1}}, kUnicode},
        {"id3v24_utf8", {{"id3v24", kUnicode, 3}}, kUnicode},
        {"id3v24_latin1", {{"id3v24", kLatin, 0}}, kLatin},
        {"id3v1", {{"id3v1", kLong}}, id3v1View(kLong)},
        {"id3v1_latin1", {{"id3v1", kLatin}}, id3v1View(kLatin)},
        {"id3v1_lyrics3", {{"id3v1", kLong}, {"lyrics3", kLong}}, kLong},
        // The last present tag wins whole: ID3v2's missing album stays empty.
        {"id3v1_and_id3v23",
         {{"id3v1", kOther}, {"id3v23", withoutAlbum(kPlain), 1}},
         withoutAlbum(kPlain)},
        // MP3 files take no APE tag, but it must not hide the ID3v1 tag behind it.
        {"ape_only", {{"ape", kOther}}, {}},
        {"ape_and_id3v1", {{"ape", kOther}, {"id3v1", kPlain}}, id3v1View(kPlain)},
        {"all_three", {{"id3v24", kLatin, 1}, {"ape", kOther}, {"id3v1", kPlain}}, kLatin},
    };
    return rows;
}

std::string jsonText(const std::string& s) { return "\"" + s + "\""; }

class Mp3Cli : public ::testing::Test {
  protected:
    // The encoded files, one per encoding, and a tagged copy per encoding and tag case.
    static void SetUpTestSuite() {
        Media& m = Media::get();
        parallelFor(encodings().size(), [&](size_t i) {
            const Encoding& e = encodings()[i];
            const std::string src = m.file(
                e.name.find("mono") != std::string::npos ? "long_mono.wav" : "long_stereo.wav");
            std::vector<std::string> cmd;
            if (e.ffmpeg) cmd = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", src};
            cmd.insert(cmd.end(), e.command.begin(), e.command.end());
            if (!e.ffmpeg) cmd.push_back(src);
            cmd.push_back(m.file(e.name + ".mp3"));
            const auto r = run(cmd);
            EXPECT_EQ(r.exitCode, 0) << r.err;
        });
        std::vector<std::pair<std::string, std::vector<TagLayer>>> jobs;
        for (const auto& e : encodings())
            for (const auto& t : tagCases()) {
                const std::string copy = tagged(e, t);
                fs::copy_file(m.file(e.name + ".mp3"), copy, fs::copy_options::overwrite_existing);
                if (!t.layers.empty()) jobs.emplace_back(copy, t.layers);
            }
        mutagenWrite(jobs);
    }
    static std::string tagged(const Encoding& e, const TagCase& t) {
        return Media::get().file(e.name + "-" + t.name + ".mp3");
    }
    CommandResult convert(std::vector<std::string> args) {
        args.insert(args.begin(), "convert");
        return cli(home_, args);
    }
    std::string out(const std::string& name) const { return home_.file("out/" + name); }
    void SetUp() override { fs::create_directories(home_.file("out")); }

    TempDir home_;
};

TEST_F(Mp3Cli, InfoGivesFormatDurationAndTheLastPresentTagOfEveryEncoderAndTagKind) {
    std::vector<std::string> args{"info", "--json"}, plain;
    for (const auto& e : encodings()) {
        plain.push_back(Media::get().file(e.name + ".mp3"));
        for (const auto& t : tagCases()) args.push_back(tagged(e, t));
    }
    const auto r = cli(home_, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto objects = parseInfoJson(r.out);
    ASSERT_EQ(objects.size(), args.size() - 2);
    const auto streams = mutagenStreams(plain);
    const auto plainFacts = mp3Facts(plain);

    size_t i = 0;
    for (size_t ei = 0; ei < encodings().size(); ++ei) {
        const Encoding& e = encodings()[ei];
        const Mp3Facts& facts = plainFacts[ei];
        const double length = streams[ei].second;
        ASSERT_GT(length, 2.9) << e.name;
        for (const auto& t : tagCases()) {
            SCOPED_TRACE(e.name + " " + t.name + " (mutagen: " + streams[ei].first + ")");
            auto o = objects[i++];
            EXPECT_EQ(o["file"], hexOf(args[i + 1]));
            EXPECT_EQ(o["valid"], "true");
            if (e.vbr) {
                ASSERT_EQ(o["format"].rfind("\"MP3 VBR ", 0), 0u) << o["format"];
                const int kbps = std::atoi(o["format"].c_str() + 9);
                const long mutagenKbps = std::atol(streams[ei].first.c_str() + 4) / 1000;
                EXPECT_NEAR(kbps, mutagenKbps, 3) << o["format"];
                EXPECT_EQ(o["format"], jsonText("MP3 VBR " + std::to_string(kbps) + " Kb/s"));
            } else {
                EXPECT_EQ(o["format"], jsonText("MP3 CBR " + std::to_string(e.kbps) + " Kb/s"));
            }
            EXPECT_EQ(o["duration"], std::to_string(std::lround(length)));
            EXPECT_EQ(o["channels"], std::to_string(facts.channels));
            EXPECT_EQ(o["samplerate"], std::to_string(facts.rate));
            for (const char* key : {"title", "artist", "album", "track", "year", "genre"}) {
                const auto it = t.expected.find(key);
                EXPECT_EQ(o[std::string("tag.") + key], it == t.expected.end() ? "" : it->second)
                    << key;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// WAV to MP3: the output has the rate, channels and bitrate the same LAME settings give
// through the lame command, and the length of the source.

struct Mp3Setting {
    int bitrateIndex;
    bool vbr;
    std::vector<std::pair<int, int>> sources;  // rate, channels
};

// Every bitrate index in CBR, a few in VBR; every rate in mono and in stereo.
std::vector<Mp3Setting> mp3Settings() {
    std::vector<std::pair<int, int>> tones;
    for (int rate : kRates)
        for (int channels : {1, 2}) tones.emplace_back(rate, channels);
    std::vector<Mp3Setting> rows;
    size_t next = 0;
    auto take = [&] {
        std::vector<std::pair<int, int>> s{tones[next % tones.size()],
                                           tones[(next + 7) % tones.size()]};
        ++next;
        return s;
    };
    for (int index = 0; index < static_cast<int>(kBitrates.size()); ++index)
        rows.push_back({index, false, take()});
    for (int index : {0, 5, 9, 13}) rows.push_back({index, true, take()});
    return rows;
}

TEST_F(Mp3Cli, WavToMp3FollowsBitrateVbrChannelsAndRate) {
    const auto rows = mp3Settings();
    struct Output {
        std::string label, path, reference, source;
        int rate, channels, bitrate;
        bool vbr;
    };
    std::vector<std::vector<Output>> outputs(rows.size());
    std::vector<std::string> errors(rows.size());
    std::vector<std::unique_ptr<TempDir>> homes(rows.size());
    parallelFor(rows.size(), [&](size_t r) {
        const Mp3Setting& s = rows[r];
        homes[r] = std::make_unique<TempDir>();
        const TempDir& h = *homes[r];
        fs::create_directories(h.file("out"));
        fs::create_directories(h.file("lame"));
        const int bitrate = kBitrates[static_cast<size_t>(s.bitrateIndex)];
        const std::string label =
            "mp3bitrate=" + std::to_string(s.bitrateIndex) + (s.vbr ? " vbr" : " cbr");
        std::vector<std::string> args{"convert", "-q",
                                      "-f",      "mp3",
                                      "-o",      h.file("out"),
                                      "--set",   "mp3bitrate=" + std::to_string(s.bitrateIndex),
                                      "--set",   std::string("mp3vbr=") + (s.vbr ? "1" : "0")};
        for (const auto& [rate, channels] : s.sources) {
            const std::string name = toneName(rate, channels);
            const std::string stem = name.substr(0, name.size() - 4);
            args.push_back(Media::get().tone(rate, channels));
            // The same LAME settings through the lame command, as the reference.
            std::vector<std::string> lame{"lame", "--quiet", "-m", channels == 1 ? "m" : "s"};
            if (s.vbr)
                lame.insert(lame.end(), {"-V", "4", "-b", std::to_string(bitrate), "-B", "320"});
            else
                lame.insert(lame.end(), {"--cbr", "-b", std::to_string(bitrate)});
            lame.insert(lame.end(),
                        {Media::get().tone(rate, channels), h.file("lame/" + stem + ".mp3")});
            const auto lr = run(lame);
            EXPECT_EQ(lr.exitCode, 0) << lr.err;
            outputs[r].push_back({label + " " + name, h.file("out/" + stem + ".mp3"),
                                  h.file("lame/" + stem + ".mp3"),
                                  Media::get().tone(rate, channels), rate, channels, bitrate,
                                  s.vbr});
        }
        const auto result = cli(h, args);
        if (result.exitCode != 0) errors[r] = label + ": " + result.out + result.err;
    });
    for (const auto& e : errors) EXPECT_EQ(e, "");

    std::vector<Output> all;
    for (const auto& row : outputs) all.insert(all.end(), row.begin(), row.end());
    std::vector<std::string> paths, references;
    for (const auto& o : all) {
        paths.push_back(o.path);
        references.push_back(o.reference);
    }
    const auto ours = mp3Facts(paths);
    const auto theirs = mp3Facts(references);
    const auto modes = mutagenStreams(paths);

    for (size_t i = 0; i < all.size(); ++i) {
        const Output& o = all[i];
        SCOPED_TRACE(o.label);
        const Mp3Facts& f = ours[i];
        EXPECT_EQ(f.channels, o.channels);
        EXPECT_EQ(f.rate, theirs[i].rate);
        EXPECT_EQ(modes[i].first.rfind("VBR", 0) == 0, o.vbr) << modes[i].first;
        if (o.vbr)
            EXPECT_GE(f.kbps, std::min(o.bitrate, theirs[i].kbps) * 9 / 10);
        else
            EXPECT_EQ(f.kbps, theirs[i].kbps);
        // One MPEG-1 frame holds 1152 samples, an MPEG-2 or 2.5 frame 576.
        const long frame = f.rate >= 32000 ? 1152 : 576;
        EXPECT_NEAR(f.samples, theirs[i].samples, frame);
        // Where the rate is kept, the length is the source's; the lame command's own
        // deviation (its gapless data is off by whole frames at some rates) is allowed.
        if (f.rate == o.rate) {
            const long source = std::lround(kToneSeconds * o.rate);
            EXPECT_LE(std::labs(f.samples - source), std::labs(theirs[i].samples - source) + frame);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Tags, MP3 to MP3 and MP3 to WAV.

TEST_F(Mp3Cli, TagsCarriedIntoMp3ReadBackWithMutagenAsId3v23Only) {
    // Output names are the sources' names; one encoding keeps them apart.
    const Encoding& e = encodings()[0];
    // The six common values alone, as they travel with tagsall=0 (every field travels
    // otherwise: tests/cli/tagmap_cli_test.cpp).
    std::vector<std::string> args{"-q", "-f", "mp3", "-o", out(""), "--set", "tagsall=0"};
    std::vector<const TagCase*> cases;
    for (const auto& t : tagCases()) {
        args.push_back(tagged(e, t));
        cases.push_back(&t);
    }
    auto r = convert(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> outputs;
    for (const auto* t : cases) outputs.push_back(out(e.name + "-" + t->name + ".mp3"));
    const auto read = mutagenRead(outputs);

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]->name);
        TagValues got = read[i];
        EXPECT_EQ(got["id3v1"], "0");
        const TagValues& want = cases[i]->expected;
        if (want.empty()) {
            // Six empty values write no frame.
            for (const char* key : {"title", "artist", "album", "track", "year", "genre"})
                EXPECT_EQ(got.count(key), 0u) << key;
            continue;
        }
        EXPECT_EQ(got["id3version"], "2.3");
        for (const char* key : {"title", "artist", "album", "year", "genre"}) {
            const auto it = want.find(key);
            EXPECT_EQ(got[key], it == want.end() ? "" : it->second) << key;
        }
        // ID3v2 gets the track as a number; a text that is not one ("3/12") gives none.
        const std::string track = want.at("track");
        EXPECT_EQ(got["track"], track.find('/') == std::string::npos ? track : "");
    }

    // With tags off the output carries none.
    fs::remove_all(out(""));
    fs::create_directories(out(""));
    r = convert({"-q", "-f", "mp3", "--set", "tags=0", "-o", out(""), tagged(e, tagCases()[1])});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto none = mutagenRead({out(e.name + "-" + tagCases()[1].name + ".mp3")})[0];
    EXPECT_EQ(none.count("id3version"), 0u);
    EXPECT_EQ(none.count("title"), 0u);
}

TEST_F(Mp3Cli, Mp3ToWavGivesWhatFfmpegDecodes) {
    std::vector<std::string> args{"-q", "-f", "wav", "-o", out("")};
    std::vector<std::string> sources;
    for (const auto& e : encodings())
        for (const auto& t : {tagCases()[0], tagCases()[10]}) sources.push_back(tagged(e, t));
    args.insert(args.end(), sources.begin(), sources.end());
    const auto r = convert(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto decoded = decodeMany(sources, "s16le");
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const std::string name = fs::path(sources[i]).stem().string() + ".wav";
        const auto facts = probe(out(name));
        EXPECT_EQ(facts.at("codec_name"), "pcm_s16le");
        const auto data = waveData(out(name));
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data.size(), decoded[i].size());
        EXPECT_TRUE(data == decoded[i]) << "the PCM differs from ffmpeg's decode";
    }
}

TEST_F(Mp3Cli, AConversionThatCannotWriteLeavesTheSourceAndNoOutput) {
    // A folder without write permission; root writes anywhere, so for root a folder of a
    // file system that takes no new files.
    std::string locked = home_.file("locked");
    fs::create_directories(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    if (::geteuid() == 0) locked = "/proc";
    const std::string source = home_.file("song.mp3");
    fs::copy_file(tagged(encodings()[0], tagCases()[1]), source);
    const auto before = readFile(source);
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(locked))
            names.insert(entry.path().string());
        return names;
    };
    const auto namesBefore = listing();
    for (const char* format : {"mp3", "wav", "ape"}) {
        SCOPED_TRACE(format);
        const auto r = convert({"-f", format, "-o", locked, source});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(r.out.rfind("Failed!\t", 0), 0u) << r.out;
        EXPECT_NE(r.err.find(source + ": Can not "), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(locked + "/song." + format));
        EXPECT_EQ(readFile(source), before);
    }
    if (locked != "/proc") {
        EXPECT_EQ(listing(), namesBefore);
    }
    ::chmod(home_.file("locked").c_str(), 0755);
}

}  // namespace
}  // namespace sonomorph
