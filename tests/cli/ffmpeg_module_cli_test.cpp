// sonomorph-cli without its FFmpeg plug-in: what needs no FFmpeg codec still converts,
// bit for bit; what does fails like a missing component and says so. The program itself
// does not link FFmpeg.
#include <array>
#include <filesystem>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;

// Each row names a source made in SetUpTestSuite, the output format asked for, and whether the
// conversion is expected to succeed while the plug-in is absent.
struct WithoutModuleCase {
    const char* source;  // made by sox from the tone
    const char* format;
    bool converts;
};

// Six rows expect success (FLAC, WAV, APE, MP3) and three expect failure (Opus, WMA, M4A); the
// template size must equal the number of rows listed.
constexpr std::array<WithoutModuleCase, 9> kCases{{
    {"tone.wav", "flac", true},
    {"tone.wav", "wav", true},
    {"tone.wav", "ape", true},
    {"tone.wav", "mp3", true},
    {"tone.flac", "wav", true},
    {"tone.aiff", "flac", true},
    {"tone.wav", "opus", false},
    {"tone.wav", "wma", false},
    {"tone.wav", "m4a", false},
}};

class WithoutModule : public ::testing::Test {
  protected:
    // The sources are built once for the whole suite, so the suite needs sox and ffmpeg on the
    // PATH. The MP3 source comes from ffmpeg, not the program under test. An ASSERT failure here
    // only returns from this function.
    static void SetUpTestSuite() {
        dir = new TempDir;
        for (const char* name : {"tone.wav", "tone.flac", "tone.aiff"}) {
            const auto r = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir->file(name),
                                "synth", "0.5", "sine", "440", "gain", "-3"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const auto r = run({"ffmpeg", "-nostdin", "-v", "error", "-i", dir->file("tone.wav"),
                            dir->file("tone.mp3")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // The plug-in is looked for where this names, and is not there.
    static CommandResult convert(const std::string& source, const std::string& format,
                                 const std::string& out) {
        // HOME and XDG_CONFIG_HOME point into the temporary folder, so no user configuration
        // reaches the run. -o names a folder rather than a file. "--overwrite replace" lets an
        // existing output be replaced.
        return run({program("sonomorph-cli"), "convert", "-q", "-f", format, "--overwrite",
                    "replace", "-o", out, dir->file(source)},
                   {"XDG_CONFIG_HOME=" + dir->file("config"), "HOME=" + dir->path().string(),
                    "SONOMORPH_FFMPEG_MODULE=" + dir->file("absent/libsonomorph-ffmpeg.so")});
    }

    static TempDir* dir;
};

// Null until SetUpTestSuite creates the folder; TearDownTestSuite deletes it and resets it to
// null.
TempDir* WithoutModule::dir = nullptr;

TEST_F(WithoutModule, LosslessAndLameOutputsConvertTheRestSayWhatIsMissing) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.format);
        const std::string out = dir->file(std::string("out_") + c.source + "_" + c.format);
        const auto r = convert(c.source, c.format, out);
        // The output is named from the source's stem and the format, inside the -o folder:
        // tone.wav to flac gives out_tone.wav_flac/tone.flac.
        const std::string made =
            out + "/" + std::filesystem::path(c.source).stem().string() + "." + c.format;
        if (!c.converts) {
            EXPECT_NE(r.exitCode, 0);
            // The message must name the plug-in file so the user can see which component is
            // missing.
            EXPECT_NE(r.err.find("libsonomorph-ffmpeg.so"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // Lossless outputs hold the tone's samples exactly; MP3 about half a second.
        if (std::string(c.format) == "mp3") {
            const auto pcm = ffmpegDecode(made, "s16le");
            // 16-bit stereo is 4 bytes per frame, or 176400 bytes per second at 44100 Hz. The
            // bound 44100*4*4/10 = 70560 bytes is 0.4 s of the 0.5 s tone, which leaves room for
            // the encoder's padding and trimming.
            EXPECT_GT(pcm.size(), 44100u * 4 * 4 / 10);
        } else {
            // Both files are decoded by ffmpeg to the same raw format, so samples are compared
            // rather than container bytes.
            EXPECT_EQ(ffmpegDecode(made, "s16le"), ffmpegDecode(dir->file(c.source), "s16le"));
        }
    }
}

TEST_F(WithoutModule, AnFFmpegDecodedSourceFailsWithTheReason) {
    const auto r = convert("tone.mp3", "wav", dir->file("out_mp3"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("libsonomorph-ffmpeg.so"), std::string::npos) << r.err;
    // A failed conversion must leave no output file under its final name.
    EXPECT_FALSE(std::filesystem::exists(dir->file("out_mp3/tone.wav")));
}

TEST_F(WithoutModule, FormatsStillListsEveryReaderAndWriter) {
    // Only the module variable is set here. The "with" run keeps the default environment, so its
    // plug-in is found where the program normally looks.
    const auto absent = "SONOMORPH_FFMPEG_MODULE=" + dir->file("absent/libsonomorph-ffmpeg.so");
    const auto without = run({program("sonomorph-cli"), "formats"}, {absent});
    const auto with = run({program("sonomorph-cli"), "formats"});
    ASSERT_EQ(without.exitCode, 0) << without.err;
    ASSERT_EQ(with.exitCode, 0) << with.err;
    // The tables are the same; only the Windows Media lists need the plug-in installed.
    const auto tables = [](const std::string& text) { return text.substr(0, text.find("\nwma")); };
    EXPECT_EQ(tables(without.out), tables(with.out));
    // A "wmacodec 0 " line appears only when the plug-in loads.
    EXPECT_NE(with.out.find("\nwmacodec 0 "), std::string::npos) << with.out;
    EXPECT_NE(without.out.find("Windows Media Format Runtime not installed"), std::string::npos);
}

TEST(FFmpegModule, TheProgramsDoNotLinkFFmpegThePlugInDoes) {
    // Resolved by program() like the CLI, one directory up under lib.
    const std::string plugin = program("../lib/libsonomorph-ffmpeg.so");
    for (const auto& [file, linksFFmpeg] : std::array<std::pair<std::string, bool>, 2>{
             {{program("sonomorph-cli"), false}, {plugin, true}}}) {
        // ldd prints the shared libraries each file loads. The test expects the FFmpeg libraries
        // only in the plug-in's list.
        const auto r = run({"ldd", file});
        ASSERT_EQ(r.exitCode, 0) << file << r.err;
        EXPECT_EQ(r.out.find("libavcodec") != std::string::npos, linksFFmpeg) << file << r.out;
        EXPECT_EQ(r.out.find("libavformat") != std::string::npos, linksFFmpeg) << file << r.out;
    }
}

}  // namespace
}  // namespace sonomorph
