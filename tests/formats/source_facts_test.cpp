// The facts a list entry shows, taken from a header without a decoder, against what the
// file's reader reports: the list must not change when the decoder is no longer opened
// to describe an entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/reader_table.h"
#include "support/media.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

// A reader is taken at its word only when it is valid, as intake takes it.
struct Told {
    std::optional<TSourceFacts> facts;
    std::string reason;
};

Told fromReader(const TDecManager& manager, const std::string& path) {
    Told told;
    auto reader = manager.openDecoder(path, &told.reason);
    if (reader && reader->isValid())
        told.facts =
            TSourceFacts{reader->getFormatName(), reader->getDuration(), reader->getChannels()};
    return told;
}

Told described(const TDecManager& manager, const std::string& path) {
    Told told;
    told.reason = "unset";
    told.facts = manager.describeSource(path, &told.reason);
    return told;
}

void expectSame(const Told& header, const Told& reader) {
    ASSERT_EQ(header.facts.has_value(), reader.facts.has_value());
    EXPECT_EQ(header.reason, reader.reason);
    if (!reader.facts) return;
    EXPECT_EQ(header.facts->formatName, reader.facts->formatName);
    EXPECT_EQ(header.facts->duration, reader.facts->duration);
    EXPECT_EQ(header.facts->channels, reader.facts->channels);
}

class SourceFacts : public ::testing::Test {
  protected:
    void SetUp() override { manager_.registerReaders(); }
    TDecManager manager_;
};

std::vector<std::string> sharedFiles(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(test::testdata(folder), error))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Every MP3 and FLAC file of the shared media, good and damaged alike: refused by both
// or described alike. A FLAC whose blocks need mending and an MP3 that its analyser does
// not take go to the reader, so they agree by construction; the rest are the test.
TEST_F(SourceFacts, SharedMediaListsAsItsReaderReportsIt) {
    int settled = 0;
    for (const std::string folder : {"mp3", "flac"}) {
        const auto paths = sharedFiles(folder);
        ASSERT_FALSE(paths.empty()) << "shared test media missing: " << folder;
        for (const auto& path : paths) {
            SCOPED_TRACE(path);
            const Told header = described(manager_, path);
            const Told reader = fromReader(manager_, path);
            expectSame(header, reader);
            if (header.facts) ++settled;
        }
    }
    EXPECT_GT(settled, 40);
}

// Files made here in the shapes a library holds: constant and variable bit rate, mono
// and low rates, FLAC depths from 8 to 24 bits and surround, lengths that end just
// before and just after a whole second.
TEST_F(SourceFacts, MadeFilesListAsTheirReaderReportsThem) {
    if (!test::haveTool("lame") || !test::haveTool("flac")) GTEST_SKIP() << "lame or flac missing";
    TempDir dir;
    struct Mp3 {
        const char* name;
        int rate, channels;
        double seconds;
        std::vector<std::string> options;
    };
    const Mp3 mp3s[] = {
        {"cbr", 44100, 2, 2.98, {"-b", "128", "--cbr"}},
        {"vbr", 48000, 2, 3.02, {"-V", "2"}},
        {"mono_low", 8000, 1, 1.5, {"-V", "6"}},
        {"mpeg2", 22050, 1, 0.4, {"-b", "32", "--cbr"}},
    };
    for (const auto& m : mp3s) {
        const std::string raw = dir.file(std::string(m.name) + ".raw");
        const std::string path = dir.file(std::string(m.name) + ".mp3");
        test::writeFile(raw, test::asBytes(test::makeSignal(m.rate, m.channels,
                                                            static_cast<int>(m.rate * m.seconds))));
        test::mustRun(test::lameRawCommand(m.rate, m.channels, m.options, raw, path));
        SCOPED_TRACE(path);
        const Told header = described(manager_, path);
        ASSERT_TRUE(header.facts);
        expectSame(header, fromReader(manager_, path));
    }
    struct Flac {
        const char* name;
        int bits, channels, rate, frames;
    };
    const Flac flacs[] = {
        {"eight", 8, 1, 8000, 7999},       // a frame short of a second
        {"sixteen", 16, 2, 44100, 88200},  // two seconds exactly
        {"twentyfour", 24, 2, 96000, 96001},
        {"surround", 16, 6, 48000, 50000},
    };
    for (const auto& f : flacs) {
        const int container = (f.bits + 7) / 8 * 8;
        const auto pcm = test::packPcm(test::makeSamples(f.bits, f.channels, f.frames, 3),
                                       container, container - f.bits);
        const std::string wav = dir.file(std::string(f.name) + ".wav");
        const std::string path = dir.file(std::string(f.name) + ".flac");
        test::writeFile(wav, test::wavFile(pcm, container, f.channels, f.rate, f.bits));
        test::mustRun({"flac", "-s", "-f", "--channel-map=none", "-o", path, wav});
        SCOPED_TRACE(path);
        const Told header = described(manager_, path);
        ASSERT_TRUE(header.facts);
        expectSame(header, fromReader(manager_, path));
    }
}

// What no header settles is still the reader's to say: text under an audio name, an
// empty file, a missing one, a FLAC cut inside its metadata, a FIFO.
TEST_F(SourceFacts, WhatTheHeaderCannotTellIsRefusedAsTheReaderRefusesIt) {
    TempDir dir;
    test::writeFile(dir.file("text.mp3"), std::string(5000, 'a'));
    test::writeFile(dir.file("text.flac"), std::string(5000, 'a'));
    test::writeFile(dir.file("empty.mp3"), std::string());
    const std::vector<uint8_t> cut = {'f', 'L', 'a', 'C', 0x00, 0x00, 0x00, 0x22, 0x10, 0x00};
    test::writeFile(dir.file("cut.flac"), cut);
    ASSERT_EQ(::mkfifo(dir.file("pipe.mp3").c_str(), 0600), 0);
    for (const std::string name :
         {"text.mp3", "text.flac", "empty.mp3", "missing.mp3", "cut.flac", "pipe.mp3"}) {
        SCOPED_TRACE(name);
        const Told header = described(manager_, dir.file(name));
        EXPECT_FALSE(header.facts);
        expectSame(header, fromReader(manager_, dir.file(name)));
    }
    EXPECT_EQ(described(manager_, dir.file("pipe.mp3")).reason, "not a regular file");
}

}  // namespace
}  // namespace sonomorph
