/*
 * Tests the WMA reader and the WMA tag load and save functions against outside tools. Each real
 * sample file and each file the ffmpeg command writes must agree with ffprobe on layout and
 * duration. Their decoded PCM must match the ffmpeg decode bit for bit, and the tags saved must
 * read back the same through mutagen. Protected, damaged and missing files must be refused or read
 * to a clean end. A tag save must rewrite only the header, and a save that fails must leave the
 * file and its directory as they were.
 */
#include "formats/wma/wma_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "formats/reader_table.h"
#include "formats/wma/asf_header.h"
#include "formats/wma/wma_tags.h"
#include "support/media.h"
#include "support/mutagen.h"
#include "support/pcmgen.h"
#include "support/readerpump.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

// Returns only the path inside the test data; tests that need the contents pass it to bytesOf.
std::string wma(const std::string& name) { return test::testdata("wma/" + name); }

// Holds the whole file in a string so tests can cut it with substr and compare byte ranges
// directly.
std::string bytesOf(const std::string& path) {
    const auto b = test::readFile(path);
    return {b.begin(), b.end()};
}

// A file of the ffmpeg command with its WMA encoder and some tags.
std::string ffmpegWma(const TempDir& dir, const std::string& codec, int rate, int channels,
                      double seconds) {
    // The name is built from codec, rate and channels so each tuple of
    // ReadsWhatTheFfmpegCommandWrites gets its own file in the shared TempDir, e.g.
    // "wmav2_22050_1.wma".
    const std::string out =
        dir.file(codec + "_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wma");
    // A lavfi sine source at 440 Hz gives real audio rather than silence, and -nostdin keeps
    // ffmpeg from waiting on the terminal. The non-ASCII title and artist are checked again after
    // reading the tags.
    test::mustRun({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                       ":duration=" + std::to_string(seconds),
                   "-ac", std::to_string(channels), "-c:a", codec, "-b:a", "64k", "-metadata",
                   "title=Tône", "-metadata", "artist=Ärtist", out});
    return out;
}

// name is the gtest-safe parameter name built in sources(); path is the full test data path.
struct Source {
    std::string name;
    std::string path;
};

class WMASources : public testing::TestWithParam<Source> {};

// Layout, duration and PCM against ffprobe and the ffmpeg decode of the same file.
TEST_P(WMASources, MatchesTheFfmpegDecode) {
    const std::string& path = GetParam().path;
    TWMAReader reader(path);
    ASSERT_TRUE(reader.isValid());
    const auto probe = test::probe(path);
    EXPECT_EQ(reader.getSampleRate(), std::stoi(probe.at("stream.sample_rate")));
    EXPECT_EQ(reader.getChannels(), std::stoi(probe.at("stream.channels")));
    // Duration is only compared when ffprobe reports one that is not "N/A", and within a tolerance
    // of one second.
    if (probe.count("format.duration") && probe.at("format.duration") != "N/A")
        EXPECT_NEAR(reader.getDuration(), std::stod(probe.at("format.duration")), 1.0);
    EXPECT_TRUE(std::regex_match(reader.getFormatName(), std::regex("WMA : [0-9]+Kb/s")))
        << reader.getFormatName();
    const int bits = reader.getBitsPerSample();
    // The bit depth the reader picks decides both the expected sample type (2 for 16 bits, 4 for
    // 24) and the raw format ffmpeg is asked for below, so the bytes compared have the same width.
    ASSERT_TRUE(bits == 16 || bits == 24) << bits;
    EXPECT_EQ(reader.getSampleType(), bits == 16 ? 2 : 4);

    const auto d = test::readAll(reader);
    EXPECT_TRUE(d.endedCleanly);
    EXPECT_TRUE(d.progressMonotonic);
    const auto reference = test::ffmpegDecodeAs(path, {bits == 16 ? "s16le" : "s24le"})[0];
    // Checking the length first gives a clear report of a length mismatch before the bulk
    // comparison.
    ASSERT_EQ(d.pcm.size(), reference.size());
    EXPECT_TRUE(d.pcm == reference);  // same decoder, same conversion: bit for bit
}

std::vector<Source> sources() {
    std::vector<Source> list;
    for (const char* f : {"silence-1.wma", "silence-2.wma", "silence-3.wma", "wma92-lossless.wma",
                          "wma92-voice.wma", "13 Thirty Dirty Birds.wma", "issue_57.wma"}) {
        std::string name = f;
        // Drops the four-character ".wma" and turns every character that is not alphanumeric into
        // '_', because gtest parameter names allow only these: "13 Thirty Dirty Birds.wma" becomes
        // "13_Thirty_Dirty_Birds". The cast to unsigned char keeps isalnum defined for the bytes
        // of non-ASCII names.
        name = name.substr(0, name.size() - 4);
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        list.push_back({name, wma(f)});
    }
    return list;
}

// The lambda uses the cleaned name as the suffix of each instantiated test.
INSTANTIATE_TEST_SUITE_P(Real, WMASources, testing::ValuesIn(sources()),
                         [](const auto& info) { return info.param.name; });

TEST(WMAReader, ReadsWhatTheFfmpegCommandWrites) {
    TempDir dir;
    for (const auto& [codec, rate, channels] :
         {std::tuple{"wmav1", 44100, 2}, std::tuple{"wmav2", 22050, 1},
          std::tuple{"wmav2", 8000, 1}, std::tuple{"wmav2", 48000, 2}}) {
        SCOPED_TRACE(std::string(codec) + " " + std::to_string(rate));
        const std::string path = ffmpegWma(dir, codec, rate, channels, 2.5);
        TWMAReader reader(path);
        ASSERT_TRUE(reader.isValid());
        EXPECT_EQ(reader.getSampleRate(), rate);
        EXPECT_EQ(reader.getChannels(), channels);
        // Every file here is encoded with -b:a 64k, so the same format name is expected for both
        // codecs and all rates.
        EXPECT_EQ(reader.getFormatName(), "WMA : 64Kb/s");
        EXPECT_NEAR(reader.getDuration(), 2.5, 1.0);
        TagFrame tags;
        reader.getTags(tags);
        EXPECT_EQ(tags.title, "Tône");
        EXPECT_EQ(tags.artist, "Ärtist");
        const auto d = test::readAll(reader);
        // Progress must reach 100 at the end of a full read, not only rise monotonically.
        EXPECT_EQ(d.lastProgress, 100);
        EXPECT_TRUE(d.pcm == test::ffmpegDecodeAs(path, {"s16le"})[0]);
    }
}

TEST(WMAReader, RefusesProtectedAndBrokenFiles) {
    // The constructor reports a protected file by throwing ReaderError with this exact message.
    // Reaching the next line means the file was opened.
    try {
        TWMAReader reader(wma("drm.wma"));
        FAIL() << "a protected file was opened";
    } catch (const ReaderError& e) {
        EXPECT_STREQ(e.what(), "WMA file protected and can not be converted!");
    }
    TDecManager manager;
    manager.registerReaders();
    // Opened through the manager, the same protected file gives nullptr instead of an exception.
    EXPECT_EQ(manager.openDecoder(wma("drm.wma")), nullptr);

    TempDir dir;
    const std::string good = bytesOf(wma("silence-1.wma"));
    // The damaged inputs are: two known bad files, a header cut at 500 bytes, packets cut at a
    // third of the file, an empty file and plain text.
    const std::vector<std::pair<std::string, std::string>> broken{
        {"CWE-835.wma", bytesOf(wma("CWE-835.wma"))},
        {"max-objects.wma", bytesOf(wma("max-numberOfObjectHeaders.wma"))},
        {"cut-header.wma", good.substr(0, 500)},
        {"cut-data.wma", good.substr(0, good.size() / 3)},
        {"empty.wma", ""},
        {"text.wma", std::string(4000, 'a')},
    };
    for (const auto& [name, bytes] : broken) {
        SCOPED_TRACE(name);
        test::writeFile(dir.file(name), bytes);
        auto reader = manager.openDecoder(dir.file(name));
        // Refusing a file is acceptable here. Only a file that opens as valid has to be read
        // through to a clean end.
        if (!reader || !reader->isValid()) continue;
        // A file cut in its packets still decodes what is there, and ends.
        const auto d = test::readAll(*reader);
        EXPECT_TRUE(d.endedCleanly);
    }
    // A missing file gives an invalid reader rather than an exception.
    EXPECT_FALSE(TWMAReader(dir.file("missing.wma")).isValid());
}

// ---------------------------------------------------------------------------------------
// Attributes.

TEST(WMATags, LoadReadsTheAttributesMutagenReads) {
    TTagsData tags;
    ASSERT_TRUE(loadWMATags(wma("13 Thirty Dirty Birds.wma"), tags));
    EXPECT_EQ(tags.title, "Thirty Dirty Birds");
    EXPECT_EQ(tags.author, "The Red Hot Chili Peppers");
    EXPECT_EQ(tags.albumTitle, "Freaky Styley [Bonus Tracks]");
    EXPECT_EQ(tags.trackNumber, "13");
    EXPECT_EQ(tags.year, "2003");
    EXPECT_EQ(tags.genre, "Rock");
    EXPECT_EQ(tags.sdkVersion, "9.00.00.2980");
    EXPECT_EQ(tags.composer, "Jack Sherman");  // the last of several wins
    // Duration is compared in whole seconds.
    EXPECT_EQ(tags.duration, 14);
    EXPECT_EQ(tags.bitrate / 1000, 128);
    EXPECT_FALSE(tags.isProtected);
    EXPECT_FALSE(tags.isVBR);

    TTagsData drm;
    ASSERT_TRUE(loadWMATags(wma("drm.wma"), drm));
    EXPECT_TRUE(drm.isProtected);
    EXPECT_EQ(drm.title, "Love Is Strange");

    TTagsData untouched;
    untouched.title = "kept";
    // A file that cannot be opened still returns true and leaves every field as it was.
    EXPECT_TRUE(loadWMATags("/nonexistent/x.wma", untouched));
    EXPECT_EQ(untouched.title, "kept");
}

struct Written {
    TempDir dir;
    std::string path;
    std::string before;
};

TEST(WMATags, SaveWritesWhatMutagenReadsAndLeavesThePacketsAlone) {
    for (const char* source : {"silence-1.wma", "wma92-voice.wma", "13 Thirty Dirty Birds.wma"}) {
        SCOPED_TRACE(source);
        TempDir dir;
        const std::string path = dir.file("copy.wma");
        std::filesystem::copy_file(wma(source), path);
        // copy_file keeps the source's permissions, so owner write is added to let the save
        // rewrite the copy.
        std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        AsfHeader before;
        const std::string original = bytesOf(path);
        // The original header is parsed so the test knows where its packets begin.
        ASSERT_TRUE(before.parse(original));

        TTagsData tags;
        ASSERT_TRUE(loadWMATags(path, tags));
        tags.title = "Ünïcödé – 題名";
        tags.author = "Björk";
        tags.albumTitle = "Album ♪";
        tags.trackNumber = "7";
        tags.year = "1999";
        tags.genre = "Électronique";
        tags.composer.clear();  // deleted where it was
        ASSERT_TRUE(saveWMATags(path, tags));

        // mutagen reports keys in lower case. A missing key is compared as an empty string so the
        // check fails with the expected value shown.
        const auto read = test::mutagenRead({path})[0];
        EXPECT_EQ(read.count("title") ? read.at("title") : "", tags.title);
        EXPECT_EQ(read.count("author") ? read.at("author") : "", tags.author);
        EXPECT_EQ(read.count("wm/albumtitle") ? read.at("wm/albumtitle") : "", tags.albumTitle);
        EXPECT_EQ(read.count("wm/tracknumber") ? read.at("wm/tracknumber") : "", "7");
        EXPECT_EQ(read.count("wm/year") ? read.at("wm/year") : "", "1999");
        EXPECT_EQ(read.count("wm/genre") ? read.at("wm/genre") : "", tags.genre);

        const std::string after = bytesOf(path);
        AsfHeader header;
        ASSERT_TRUE(header.parse(after));
        // The header may change size, but every byte after it must equal the bytes after the
        // original header.
        EXPECT_EQ(after.substr(header.headerSize()), original.substr(before.headerSize()));
        // The header's file size field must be updated to the new length on disk.
        EXPECT_EQ(header.fileSize, after.size());
        // An empty field deletes the first attribute of its name, and adds none.
        const auto composers = [](const AsfHeader& h) {
            return std::count_if(h.attributes.begin(), h.attributes.end(),
                                 [](const AsfAttribute& a) { return a.name == "WM/Composer"; });
        };
        // Three composers before become two after the save; none before stays none.
        EXPECT_EQ(composers(header), std::max<long>(composers(before) - 1, 0));

        TTagsData again;
        ASSERT_TRUE(loadWMATags(path, again));
        EXPECT_EQ(again.title, tags.title);
        EXPECT_EQ(again.duration, tags.duration);
        // The rewritten file must still open for decoding.
        TWMAReader reader(path);
        EXPECT_TRUE(reader.isValid());
    }
}

TEST(WMATags, LongTitlesAreCutAndDescriptionsKeptWhole) {
    TempDir dir;
    const std::string path = dir.file("long.wma");
    std::filesystem::copy_file(wma("silence-1.wma"), path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    TTagsData tags;
    ASSERT_TRUE(loadWMATags(path, tags));
    tags.title = std::string(300, 'e') + "é";
    tags.description = std::string(70000, 'd');
    ASSERT_TRUE(saveWMATags(path, tags));
    TTagsData back;
    ASSERT_TRUE(loadWMATags(path, back));
    // 300 'e' followed by "é" reads back as exactly 255 'e', so the accented letter past the cut
    // is dropped entirely.
    EXPECT_EQ(back.title, std::string(255, 'e'));
    EXPECT_EQ(back.description.size(), 32766u);  // the content description's 16-bit limit
}

TEST(WMATags, AFailedWriteLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string path = dir.file("keep.wma");
    std::filesystem::copy_file(wma("13 Thirty Dirty Birds.wma"), path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    const std::string original = bytesOf(path);

    // The rewrite runs out of room halfway through the copy of the packets.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The limit is set in a forked child so it does not affect the test process. The child reports
    // through its exit code.
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error that saveWMATags can
        // see, instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // Half the original size lets the rewrite start but not finish copying the packets.
        rlimit limit{static_cast<rlim_t>(original.size() / 2),
                     static_cast<rlim_t>(original.size() / 2)};
        setrlimit(RLIMIT_FSIZE, &limit);
        TTagsData tags;
        loadWMATags(path, tags);
        tags.title = "never written";
        // Exit code 0 means the save reported failure, which is the expected outcome. _exit skips
        // the parent's exit handlers in the child.
        _exit(saveWMATags(path, tags) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Requiring a normal exit catches a child killed by a signal, which would otherwise look like
    // a pass.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as done";
    EXPECT_TRUE(bytesOf(path) == original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left behind

    // A file that is no ASF file is not touched.
    const std::string notAsf = dir.file("plain.wma");
    test::writeFile(notAsf, std::string(1000, 'z'));
    TTagsData tags;
    tags.title = "x";
    // A file that is not ASF makes the save return false and leaves its bytes unchanged.
    EXPECT_FALSE(saveWMATags(notAsf, tags));
    EXPECT_EQ(bytesOf(notAsf), std::string(1000, 'z'));
    // Unlike loading, saving to a missing file throws WMATagsError.
    EXPECT_THROW(saveWMATags(dir.file("missing.wma"), tags), WMATagsError);
}

}  // namespace
}  // namespace sonomorph
