// Loudness values through sonomorph-cli: track gains of varied signals against the
// ffmpeg ebur128 filter's integrated loudness, album gains against the filter's measure of
// the album's files joined, the values as mutagen reads them from every output that takes
// tags (R128 gains for Opus), and normalisation.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

void mustRun(const std::vector<std::string>& argv) {
    const auto r = run(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

// The integrated loudness (LUFS, three decimals) the ffmpeg filter gives, after the
// inputs joined one after the other.
double ffmpegLoudness(const std::vector<std::string>& inputs, const TempDir& dir) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin"};
    for (const auto& in : inputs) {
        argv.push_back("-i");
        argv.push_back(in);
    }
    std::string graph;
    for (size_t i = 0; i < inputs.size(); ++i) graph += "[" + std::to_string(i) + ":a]";
    const std::string log = dir.file("loudness.txt");
    graph += "concat=n=" + std::to_string(inputs.size()) +
             ":v=0:a=1,ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=" + log;
    argv.insert(argv.end(), {"-filter_complex", graph, "-f", "null", "-"});
    const auto r = run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto bytes = readFile(log);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    double value = NAN;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("lavfi.r128.I=", 0) == 0) value = std::stod(line.substr(13));
    return value;
}

// The largest sample magnitude sox finds (1.0 full scale).
double soxPeak(const std::string& path) {
    const auto r = run({"sox", path, "-n", "stat"});
    double peak = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Maximum amplitude:", 0) == 0 || line.rfind("Minimum amplitude:", 0) == 0)
            peak = std::max(peak, std::fabs(std::stod(line.substr(line.find(':') + 1))));
    return peak;
}

double gainOf(const std::string& text) {
    EXPECT_TRUE(text.size() > 3 && text.substr(text.size() - 3) == " dB") << text;
    EXPECT_TRUE(!text.empty() && (text[0] == '+' || text[0] == '-')) << text;
    return text.empty() ? NAN : std::stod(text);
}

// The loudness values mutagen finds in each file, by lower-case name, read from where
// foobar2000 and mutagen keep them: ID3v2 TXXX frames (any case of the description),
// Vorbis comments, APEv2 items, MP4 "----:com.apple.iTunes:replaygain_*" items and ASF
// "replaygain_*" attributes. "other" lists any further loudness-looking names.
std::vector<std::map<std::string, std::string>> loudnessTags(
    const std::vector<std::string>& paths) {
    static const char* kReader = R"PY(
import sys, mutagen
from mutagen.id3 import ID3
from mutagen.mp4 import MP4
from mutagen.asf import ASF
NAMES = ['replaygain_track_gain', 'replaygain_track_peak', 'replaygain_album_gain',
         'replaygain_album_peak', 'r128_track_gain', 'r128_album_gain']
for path in sys.argv[1:]:
    f = mutagen.File(path)
    got = {}
    other = []
    if isinstance(f.tags, ID3):
        for frame in f.tags.getall('TXXX'):
            got[frame.desc.lower()] = str(frame.text[0])
    elif isinstance(f, MP4):
        for key, values in f.tags.items():
            if key.startswith('----:com.apple.iTunes:'):
                got[key[22:]] = bytes(values[0]).decode()
    elif isinstance(f, ASF):
        for key, values in f.tags.items():
            got[key] = str(values[0])
    else:
        for key, values in f.tags.items():
            got[key.lower()] = str(values[0] if isinstance(values, list) else values)
    out = [n + '=' + got[n] for n in NAMES if n in got]
    other = [k for k in got if ('gain' in k.lower() or 'peak' in k.lower()) and k not in NAMES]
    print('\t'.join(out + ['other=' + ','.join(sorted(other))]))
)PY";
    const auto r = python(kReader, paths);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::map<std::string, std::string>> result;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> values;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            values[field.substr(0, field.find('='))] = field.substr(field.find('=') + 1);
        result.push_back(values);
    }
    EXPECT_EQ(result.size(), paths.size());
    result.resize(paths.size());
    return result;
}

class ReplayGainCli : public ::testing::Test {
  protected:
    TempDir home_;
    std::string file(const std::string& name) const { return home_.file(name); }
    void makeFolder(const std::string& name) const { fs::create_directories(file(name)); }
};

// Five signals unlike each other: a tone, pink noise at 24 bits, mono brown noise at
// 22.05 kHz, quiet speech with its pauses (the relative gate drops them) and a clipped
// square wave at 96 kHz. FLAC keeps each as it is; its track gain is -18 minus what the
// ffmpeg filter measures, within 0.1 dB, and its peak what sox finds.
TEST_F(ReplayGainCli, TrackGainMatchesTheFfmpegFilter) {
    makeFolder("src");
    const auto s = [&](const std::string& name) { return file("src/" + name); };
    mustRun({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", s("tone.wav"), "synth", "5", "sine",
             "1000", "vol", "0.3"});
    mustRun({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", s("pink.wav"), "synth", "6",
             "pinknoise", "vol", "0.4"});
    mustRun({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", s("mono.wav"), "synth", "4",
             "brownnoise", "vol", "0.6"});
    mustRun({"espeak-ng", "-w", s("voice.wav"),
             "Speech has pauses between its words. The gate leaves them out, and only the "
             "words count."});
    mustRun({"sox", s("voice.wav"), s("quiet.wav"), "vol", "0.08"});
    fs::remove(s("voice.wav"));
    mustRun({"sox", "-n", "-r", "96000", "-c", "2", "-b", "24", s("clipped.wav"), "synth", "3",
             "square", "220", "vol", "2.5"});

    const auto r =
        cli(home_, {"convert", "-q", "-f", "flac", "--replaygain", "1", "-o", file("out"),
                    s("tone.wav"), s("pink.wav"), s("mono.wav"), s("quiet.wav"), s("clipped.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> names{"tone", "pink", "mono", "quiet", "clipped"};
    std::vector<std::string> outputs;
    for (const auto& n : names) outputs.push_back(file("out/" + n + ".flac"));
    const auto tags = loudnessTags(outputs);
    std::vector<double> gains;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const double loudness = ffmpegLoudness({s(names[i] + ".wav")}, home_);
        gains.push_back(gainOf(tags[i].at("replaygain_track_gain")));
        EXPECT_NEAR(gains.back(), -18.0 - loudness, 0.1);
        EXPECT_NEAR(std::stod(tags[i].at("replaygain_track_peak")), soxPeak(s(names[i] + ".wav")),
                    1e-4);
        // Track gains only: no album values are made up.
        EXPECT_FALSE(tags[i].contains("replaygain_album_gain"));
    }
    // The signals really are varied: from well above to well below the reference.
    EXPECT_GT(*std::max_element(gains.begin(), gains.end()) -
                  *std::min_element(gains.begin(), gains.end()),
              20.0);
}

// An album is the files of one folder: its gain is -18 minus the loudness of its files
// joined, its peak the largest of theirs, on every file of the folder and on no other. A
// file of the album that fails keeps no other from its values.
TEST_F(ReplayGainCli, AlbumGainIsTheFolderJoined) {
    makeFolder("album");
    makeFolder("single");
    const auto a = [&](const std::string& name) { return file("album/" + name); };
    // Tracks of some length: the gating blocks that straddle two tracks of the joined
    // stream belong to no track of the album, and should count for little.
    mustRun({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", a("1.wav"), "synth", "12", "sine",
             "440", "vol", "0.5"});
    mustRun({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", a("2.wav"), "synth", "9",
             "pinknoise", "vol", "0.3"});
    mustRun({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", a("3.wav"), "synth", "15", "sine",
             "3000", "vol", "0.12"});
    // Nine channels are more than any output takes: it fails when it opens.
    mustRun({"sox", "-n", "-r", "44100", "-c", "9", "-b", "16", a("4.wav"), "synth", "1", "sine",
             "330"});
    mustRun({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file("single/solo.wav"), "synth",
             "3", "sine", "200", "vol", "0.9"});

    // Two at once: the album's last file may end on either lane.
    const auto r =
        cli(home_, {"convert", "-f", "ogg", "-j", "2", "--replaygain", "2", "--keep-structure",
                    "-o", file("out"), file("album"), file("single")});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // 4.wav fails
    EXPECT_NE(r.out.find("Failed!"), std::string::npos) << r.out;

    const auto tags = loudnessTags({file("out/album/1.ogg"), file("out/album/2.ogg"),
                                    file("out/album/3.ogg"), file("out/single/solo.ogg")});
    const double album = -18.0 - ffmpegLoudness({a("1.wav"), a("2.wav"), a("3.wav")}, home_);
    double peak = 0;
    for (int i = 0; i < 3; ++i) peak = std::max(peak, soxPeak(a(std::to_string(i + 1) + ".wav")));
    std::vector<double> trackGains;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_NEAR(gainOf(tags[i].at("replaygain_album_gain")), album, 0.1);
        EXPECT_NEAR(std::stod(tags[i].at("replaygain_album_peak")), peak, 1e-4);
        trackGains.push_back(gainOf(tags[i].at("replaygain_track_gain")));
    }
    // The album's tracks differ by more than 10 dB, and the album is none of them.
    EXPECT_GT(*std::max_element(trackGains.begin(), trackGains.end()) -
                  *std::min_element(trackGains.begin(), trackGains.end()),
              10.0);
    for (double g : trackGains) EXPECT_GT(std::fabs(g - album), 1.0);
    // The other folder is an album of its own.
    EXPECT_EQ(tags[3].at("replaygain_album_gain"), tags[3].at("replaygain_track_gain"));
    EXPECT_EQ(tags[3].at("replaygain_album_peak"), tags[3].at("replaygain_track_peak"));
}

// Every output that takes tags carries the values where other programs look for them;
// the source's own stale values are replaced, and an Opus output gets R128 gains (Q7.8
// relative to -23 LUFS) and no ReplayGain field.
TEST_F(ReplayGainCli, EveryOutputFormatCarriesTheValues) {
    makeFolder("src");
    const std::string source = file("src/song.flac");
    mustRun({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file("song.wav"), "synth", "5",
             "pinknoise", "vol", "0.25"});
    mustRun({"flac", "-s", "-f", "-o", source, "-T", "TITLE=Song", "-T",
             "REPLAYGAIN_TRACK_GAIN=+9.99 dB", "-T", "REPLAYGAIN_ALBUM_GAIN=+9.99 dB", "-T",
             "R128_TRACK_GAIN=2000", file("song.wav")});
    const double expected = -18.0 - ffmpegLoudness({source}, home_);
    const double peak = soxPeak(source);

    const std::vector<std::string> formats{"mp3", "ogg", "flac", "ape", "m4a", "wma", "opus"};
    std::vector<std::string> outputs;
    parallelFor(formats.size(), [&](size_t i) {
        const auto r = cli(home_, {"convert", "-q", "-f", formats[i], "--replaygain", "2", "-o",
                                   file("out"), source});
        EXPECT_EQ(r.exitCode, 0) << formats[i] << ": " << r.err;
    });
    for (const auto& f : formats) outputs.push_back(file("out/song." + f));
    const auto tags = loudnessTags(outputs);
    for (size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(formats[i]);
        const auto& t = tags[i];
        if (formats[i] == "opus") {
            EXPECT_NEAR(std::stoi(t.at("r128_track_gain")), (expected - 5.0) * 256, 0.1 * 256);
            EXPECT_EQ(t.at("r128_album_gain"), t.at("r128_track_gain"));
            for (const auto& name : {"replaygain_track_gain", "replaygain_track_peak",
                                     "replaygain_album_gain", "replaygain_album_peak"})
                EXPECT_FALSE(t.contains(name)) << name;
            EXPECT_EQ(t.at("other"), "");
            continue;
        }
        // Measured on the PCM each writer was given: the source's samples at the
        // output's width.
        EXPECT_NEAR(gainOf(t.at("replaygain_track_gain")), expected, 0.1);
        EXPECT_NEAR(std::stod(t.at("replaygain_track_peak")), peak, 1e-3);
        EXPECT_EQ(t.at("replaygain_album_gain"), t.at("replaygain_track_gain"));
        EXPECT_EQ(t.at("replaygain_album_peak"), t.at("replaygain_track_peak"));
        EXPECT_FALSE(t.contains("r128_track_gain"));
        EXPECT_EQ(t.at("other"), "");
    }

    // Without the setting the source's values travel as they are.
    const auto r = cli(home_, {"convert", "-q", "-f", "ogg", "-o", file("plain"), source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto plain = loudnessTags({file("plain/song.ogg")});
    EXPECT_EQ(plain[0].at("replaygain_track_gain"), "+9.99 dB");
    EXPECT_EQ(plain[0].at("r128_track_gain"), "2000");
}

// The option takes the setting's three values only; the setting itself is stored as any
// other and read by a later run.
TEST_F(ReplayGainCli, OptionAndSettingTakeZeroToTwo) {
    mustRun({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", file("a.wav"), "synth", "1", "sine",
             "440", "vol", "0.5"});
    for (const std::string bad : {"3", "-1", "x", "", "1.5"}) {
        const auto r = cli(home_, {"convert", "-f", "flac", "--replaygain", bad, "-o", file("out"),
                                   file("a.wav")});
        EXPECT_EQ(r.exitCode, 2) << bad << ": " << r.err;
        EXPECT_NE(r.err.find("--replaygain"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(file("out")));
    EXPECT_NE(cli(home_, {"settings", "set", "replaygain", "3"}).exitCode, 0);
    ASSERT_EQ(cli(home_, {"settings", "set", "replaygain", "1"}).exitCode, 0);
    ASSERT_EQ(
        cli(home_, {"convert", "-q", "-f", "flac", "-o", file("out"), file("a.wav")}).exitCode, 0);
    const auto tags = loudnessTags({file("out/a.flac")});
    EXPECT_TRUE(tags[0].contains("replaygain_track_gain"));
    EXPECT_FALSE(tags[0].contains("replaygain_album_gain"));
}

// Normalising brings a quiet source to the reference loudness, and a source whose peak
// allows less only as far as full scale; the values written are those of the output.
TEST_F(ReplayGainCli, NormalizeReachesTheReferenceWithinThePeak) {
    makeFolder("src");
    // -35 LUFS or so: far below the reference, with room to its peak.
    mustRun({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file("src/quiet.wav"), "synth", "5",
             "pinknoise", "vol", "0.03"});
    // A quiet tone with one full-scale click: its peak leaves no room at all.
    mustRun({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", file("tone.wav"), "synth", "4",
             "sine", "500", "vol", "0.02"});
    mustRun({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", file("click.wav"), "synth", "0.001",
             "square", "100", "vol", "0.95"});
    mustRun({"sox", file("tone.wav"), file("click.wav"), file("src/spiky.wav")});

    const auto r = cli(home_, {"convert", "-q", "-f", "flac", "--normalize", "--replaygain", "1",
                               "-o", file("out"), file("src")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NEAR(ffmpegLoudness({file("out/quiet.flac")}, home_), -18.0, 0.15);
    const auto tags = loudnessTags({file("out/quiet.flac"), file("out/spiky.flac")});
    EXPECT_NEAR(gainOf(tags[0].at("replaygain_track_gain")), 0.0, 0.1);

    // The spike reaches full scale and the rest rises by the same factor only.
    const double before = ffmpegLoudness({file("src/spiky.wav")}, home_);
    const double after = ffmpegLoudness({file("out/spiky.flac")}, home_);
    const double sourcePeak = soxPeak(file("src/spiky.wav"));
    EXPECT_NEAR(soxPeak(file("out/spiky.flac")), 1.0, 1e-3);
    EXPECT_NEAR(after - before, -20 * std::log10(sourcePeak), 0.05);
    EXPECT_LT(after, -25.0);
}

}  // namespace
}  // namespace sonomorph
