// WMA written for every format of the enumeration, read back by tools we did not write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/tag_transfer.h"
#include "formats/output_table.h"
#include "formats/wma/wma_writer.h"
#include "support/media.h"
#include "support/mutagen.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

WaveFormatEx pcm16(uint32_t rate, uint16_t channels) { return test::pcmFormat(rate, channels); }

TEST(WMAOutput, EveryFormatOfEveryCodecIsWhatFfprobeAndMutagenRead) {
    TConfig config;
    // configwma is expected to offer exactly two codecs, matching the hard-coded bound of the loop
    // below.
    const auto codecs = configwma(config);
    ASSERT_EQ(codecs.size(), 2u);
    TempDir dir;
    TagFrame tags;
    tags.title = "Tïtle – 曲";
    tags.artist = "Ärtist";
    tags.album = "Albüm ♪";
    tags.track = "7";
    tags.year = "2024";
    tags.genre = "Électro";

    struct Made {
        std::string path;
        WMAFormatEntry entry;
        int64_t frames;
    };
    std::vector<Made> made;
    for (int32_t codec = 0; codec < 2; ++codec) {
        // The format table is read only after the codec is selected, so each pass walks the table
        // as it stands for that codec.
        configwma3(codec);
        const auto table = wmaformattable();
        for (size_t i = 0; i < table.size(); ++i) {
            const WMAFormatEntry& e = table[i];
            const auto format =
                pcm16(static_cast<uint32_t>(e.samplerate), static_cast<uint16_t>(e.channels));
            // 1.3 s of signal, for example 57330 frames at 44100 Hz.
            const int64_t frames = e.samplerate * 13 / 10;
            const auto pcm =
                test::asBytes(test::makeSignal(e.samplerate, e.channels, static_cast<int>(frames)));
            const std::string path = dir.file(std::to_string(codec) + "_" + std::to_string(i));
            // Selects the table entry by its index for the writer created next.
            config.wmaformat = static_cast<int32_t>(i);
            auto writer = outputFormatTable()[1].create(path, config, format);
            // Blocks of uneven sizes, whole frames each.
            const size_t piece = 4096u * format.nBlockAlign + format.nBlockAlign * 3u;
            // Each piece is 4099 frames, and only the final piece is shorter.
            for (size_t at = 0; at < pcm.size(); at += piece)
                writer->write(pcm.data() + at,
                              static_cast<int32_t>(std::min(piece, pcm.size() - at)));
            writer->finish();
            // Checks and tags use the name the writer reports, which need not be `path`.
            const std::string file = writer->getFileName();
            // Destroys the writer so the file is closed before its tags are transferred.
            writer.reset();
            ASSERT_TRUE(transfertags(file, tags));
            made.push_back({file, e, frames});
        }
    }

    std::vector<std::string> paths;
    for (const auto& m : made) paths.push_back(m.path);
    // All files are read in one call, and the results come back in the same order as `made`.
    const auto read = test::mutagenRead(paths);
    for (size_t i = 0; i < made.size(); ++i) {
        const Made& m = made[i];
        SCOPED_TRACE(m.path + ": " + std::to_string(m.entry.bitrate) + " " +
                     std::to_string(m.entry.samplerate) + " " + std::to_string(m.entry.channels));
        const auto facts = test::probe(m.path);
        // Codec index 0 must decode as wmav2 and any other index as wmav1.
        EXPECT_EQ(facts.at("stream.codec_name"), m.entry.codecindex == 0 ? "wmav2" : "wmav1");
        EXPECT_EQ(std::stoi(facts.at("stream.sample_rate")), m.entry.samplerate);
        EXPECT_EQ(std::stoi(facts.at("stream.channels")), m.entry.channels);
        EXPECT_NEAR(std::stoi(facts.at("stream.bit_rate")), m.entry.bitrate, 100);
        const auto decoded = test::ffmpegDecodeAs(m.path, {"s16le"})[0];
        const auto frames = static_cast<int64_t>(decoded.size() / (2u * m.entry.channels));
        // Up to 2048 frames of difference are allowed between decoded and source length.
        EXPECT_LE(std::llabs(frames - m.frames), 2048) << frames << " of " << m.frames;

        const auto& t = read[i];
        // A missing key gives "(none)", so it fails as a mismatch instead of throwing from at.
        const auto value = [&t](const char* key) { return t.count(key) ? t.at(key) : "(none)"; };
        EXPECT_EQ(value("title"), tags.title);
        // The artist is read back under the key "author".
        EXPECT_EQ(value("author"), tags.artist);
        EXPECT_EQ(value("wm/albumtitle"), tags.album);
        EXPECT_EQ(value("wm/tracknumber"), tags.track);
        EXPECT_EQ(value("wm/year"), tags.year);
        EXPECT_EQ(value("wm/genre"), tags.genre);
    }
}

}  // namespace
}  // namespace sonomorph
