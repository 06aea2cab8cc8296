// M4A, MP4 and AAC through sonomorph-cli: files of the ffmpeg command listed with their
// facts and tags and converted, M4A written with tags from another format, and the
// decoder processes that listing and converting start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/mp4media.h"

namespace sonomorph::test {
namespace {

// Puts the built sonomorph-cli in front of the arguments and runs it with XDG_CONFIG_HOME set to
// home's "config" folder and HOME set to the temporary folder. This is the folder where
// countingComponent writes its registry file.
CommandResult sonomorphCli(const TempDir& home, std::vector<std::string> args) {
    args.insert(args.begin(), program("sonomorph-cli"));
    return run(args, {"XDG_CONFIG_HOME=" + home.file("config"), "HOME=" + home.path().string()});
}

// The value printed after "label:" in the info text.
std::string infoField(const std::string& text, const std::string& label) {
    const auto at = text.find(label + ":");
    if (at == std::string::npos) return "<none>";
    auto from = text.find_first_not_of(' ', at + label.size() + 1);
    return text.substr(from, text.find('\n', from) - from);
}

TEST(M4ACli, FfmpegFilesListedWithFactsAndTagsAndConvertedToWav) {
    TempDir home;
    // Three seconds plus 99 frames, 132399 per channel, which is not a multiple of 1024.
    const std::string wav = signalWav(home, "s.wav", 44100, 2, 44100 * 3 + 99);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* format;
        const char* pcm;  // how to compare: ffmpeg sample format
        // True where the converted WAV must equal ffmpeg's decode byte for byte (ALAC). False
        // where it must only be a slightly shorter prefix of it (AAC).
        bool exact;
    };
    const Case cases[] = {
        {"aac.m4a", {"-c:a", "aac"}, "MPEG-4 AAC LC", "s16le", false},
        {"aac.mp4", {"-c:a", "aac", "-b:a", "96k"}, "MPEG-4 AAC LC", "s16le", false},
        {"adts.aac", {"-c:a", "aac"}, "MPEG-4 AAC LC", "s16le", false},
        {"alac16.m4a", {"-c:a", "alac"}, "Apple Lossless", "s16le", true},
        {"alac24.m4a", {"-c:a", "alac", "-sample_fmt", "s32p"}, "Apple Lossless", "s24le", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ffmpegEncode(home, wav, c.name, c.options);
        // ADTS files get an ID3v2.4 tag with only title and artist; the MP4 containers get six MP4
        // tags. Only title and artist are checked, so both kinds pass the same checks.
        if (std::string(c.name).find(".aac") != std::string::npos)
            mutagenWrite({{path, {{"id3v24", {{"title", "Tïtle"}, {"artist", "Ärtist"}}}}}});
        else
            mutagenWriteMp4(path, {{"title", "Tïtle"},
                                   {"artist", "Ärtist"},
                                   {"album", "Al"},
                                   {"year", "1987"},
                                   {"genre", "Rock"},
                                   {"track", "2/5"}});
        const auto info = sonomorphCli(home, {"info", path});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_EQ(infoField(info.out, "format"), c.format);
        EXPECT_EQ(infoField(info.out, "title"), "Tïtle");
        EXPECT_EQ(infoField(info.out, "artist"), "Ärtist");
        // The duration field holds a number in parentheses, which is compared with ffprobe's
        // format.duration within one second.
        const double probed = std::stod(probe(path).at("format.duration"));
        const std::string duration = infoField(info.out, "duration");
        const auto paren = duration.find('(');
        EXPECT_NEAR(std::stod(duration.substr(paren + 1)), probed, 1.0) << duration;

        const std::string out = home.file(std::string("out_") + c.name);
        std::filesystem::create_directories(out);
        const auto conv = sonomorphCli(home, {"convert", "-q", "-f", "wav", "-o", out, path});
        ASSERT_EQ(conv.exitCode, 0) << conv.err;
        // The output is named after the source's stem, so "adts.aac" becomes "adts.wav" in its own
        // out_ folder.
        const std::string stem = std::filesystem::path(c.name).stem().string();
        const auto ours = ffmpegDecode(out + "/" + stem + ".wav", c.pcm);
        const auto theirs = ffmpegDecode(path, c.pcm);
        if (c.exact) {
            EXPECT_TRUE(ours == theirs) << ours.size() << " vs " << theirs.size();
        } else {
            // Ours may not be longer than ffmpeg's decode, and may be shorter by under 4096 bytes.
            // At s16le stereo that is 4 bytes per frame, so under 1024 frames, the length of one
            // AAC frame.
            ASSERT_LE(ours.size(), theirs.size());
            EXPECT_LT(theirs.size() - ours.size(), 1024u * 4);
            EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin()));
        }
    }
}

TEST(M4ACli, TagsFromMp3IntoM4A) {
    TempDir home;
    const std::string wav = signalWav(home, "s.wav", 44100, 2, 44100 * 2);
    const std::string mp3 = ffmpegEncode(home, wav, "song.mp3", {"-c:a", "libmp3lame"});
    mutagenWrite({{mp3,
                   {{"id3v24",
                     {{"title", "Tïtle ☃"},
                      {"artist", "Ärtist"},
                      {"album", "Albüm"},
                      {"track", "3/12"},
                      {"year", "2004"},
                      {"genre", "Jazz"}}}}}});
    const std::string out = home.file("out");
    std::filesystem::create_directories(out);
    const auto conv = sonomorphCli(home, {"convert", "-q", "-f", "m4a", "-o", out, mp3});
    ASSERT_EQ(conv.exitCode, 0) << conv.err;
    const std::string m4a = out + "/song.m4a";
    EXPECT_EQ(probe(m4a).at("stream.codec_name"), "aac");
    auto tags = mutagenReadMp4(m4a);
    // Any "smpb" entry is dropped so that only the six carried tags are compared, and they must
    // match exactly.
    tags.erase("smpb");
    EXPECT_EQ(tags, (TagValues{{"title", "Tïtle ☃"},
                               {"artist", "Ärtist"},
                               {"album", "Albüm"},
                               {"track", "3/12"},
                               {"year", "2004"},
                               {"genre", "Jazz"}}));
    // ffmpeg decodes the whole file into the null muxer at error level, so empty stderr means it
    // reported no error while reading it.
    const auto check = run({"ffmpeg", "-v", "error", "-nostdin", "-i", m4a, "-f", "null", "-"});
    EXPECT_EQ(check.err, "");
}

// A component that notes each start, then runs the real one.
std::string countingComponent(const TempDir& home) {
    const std::string script = home.file("counting-aacdec");
    // The script appends its own PID to starts.log and then execs the real decoder. exec keeps the
    // PID, so each logged number is that decoder process's PID.
    writeFile(script, "#!/bin/sh\necho $$ >> '" + home.file("starts.log") + "'\nexec '" +
                          program("sonomorph-aacdec") + "' \"$@\"\n");
    ::chmod(script.c_str(), 0755);
    std::filesystem::create_directories(home.file("config") + "/brindlecap");
    // The registry file under config/brindlecap sets the AACDec component's Path to the counting
    // script, so each decoder start goes through it.
    writeFile(home.file("config") + "/brindlecap/registry.reg",
              "Windows Registry Editor Version 5.00\n\n[Software\\Brindlecap\\Components\\AACDec]\n"
              "\"Path\"=\"" +
                  script + "\"\n");
    return script;
}

std::vector<pid_t> starts(const TempDir& home) {
    std::vector<pid_t> pids;
    std::ifstream in(home.file("starts.log"));
    // Reads whitespace-separated PIDs until the end of the file. A starts.log that was never
    // written gives an empty list.
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

TEST(M4ACli, ListingStartsNoDecoderAndConvertingLeavesNone) {
    TempDir home;
    countingComponent(home);
    const std::string wav = signalWav(home, "s.wav", 44100, 2, 4410);
    const std::string one = ffmpegEncode(home, wav, "one.m4a", {"-c:a", "aac"});
    const std::string folder = home.file("many");
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    // 200 copies of one small file, so that listing them all shows whether info starts a decoder
    // per file.
    for (int i = 0; i < 200; ++i) {
        files.push_back(folder + "/f" + std::to_string(i) + ".m4a");
        std::filesystem::copy_file(one, files.back());
    }
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), files.begin(), files.end());
    const auto info = sonomorphCli(home, args);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_TRUE(starts(home).empty()) << "listing started a decoder";

    const std::string out = home.file("out");
    std::filesystem::create_directories(out);
    args = {"convert", "-q", "-f", "wav", "-o", out};
    // Only the first 20 are converted, and exactly 20 starts are expected: one decoder per
    // converted file.
    args.insert(args.end(), files.begin(), files.begin() + 20);
    const auto conv = sonomorphCli(home, args);
    ASSERT_EQ(conv.exitCode, 0) << conv.err;
    const auto pids = starts(home);
    EXPECT_EQ(pids.size(), 20u);
    // Signal 0 only tests whether the process exists. ESRCH means none of the 20 decoders is still
    // running after convert has returned.
    for (pid_t pid : pids) EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << pid;
    // One output per converted file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 20);
}

}  // namespace
}  // namespace sonomorph::test
