/*
 * Checks that StreamChannel decodes MPEG audio and other codec families to exactly the PCM that
 * the ffmpeg command line produces. Source files are made by encoding a generated signal with lame
 * or ffmpeg, or are taken from the shared test media, and each is opened as a StreamChannel in
 * 16-bit or float samples. The channel's channels, rate, codec and announced length are checked
 * before its bytes are drained through readAll and compared with ffmpeg's decode using
 * firstDifference. Further tests cover whole-frame delivery and the exact end of the stream,
 * refusal reasons for files that must not open, codec availability, and two channels decoding on
 * separate threads.
 */
#include "formats/stream_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/media.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

/// Everything a channel delivers, in calls of `chunk` bytes. Fails the test instead of
/// looping when the channel never stops.
std::vector<uint8_t> readAll(StreamChannel& channel, size_t chunk = 32768) {
    // The loop is allowed the number of full-chunk calls the announced length needs, plus 16 spare
    // calls. For example, a length of 229320 bytes read in chunks of 32768 allows 6 + 16 = 22
    // calls before the test fails instead of hanging.
    const uint64_t limit = channel.length() / chunk + 16;
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(chunk);
    // The loop is driven by active() rather than by read returning zero, so it also checks that
    // the channel stops reporting itself active once its data is out.
    for (uint64_t calls = 0; channel.active(); ++calls) {
        if (calls > limit) {
            ADD_FAILURE() << "channel still active after " << calls << " calls";
            break;
        }
        const size_t n = channel.read(buffer.data(), chunk);
        // Only the first n bytes of the buffer were written by this call, and n may be below chunk
        // because the last call is short and reads are cut to whole frames.
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
    return out;
}

/// Index of the first differing byte, or -1 when the two are equal.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // With both ranges given, mismatch stops at the end of the shorter one. Identical vectors of
    // different sizes therefore return the shorter size rather than -1: a 10-byte prefix of a
    // 12-byte vector gives 10.
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end() && ib == b.end()) return -1;
    return static_cast<long>(ia - a.begin());
}

enum class Tool { Lame, Ffmpeg };

struct MadeMp3 {
    const char* name;
    Tool tool;
    int rate;
    int channels;
    std::vector<std::string> options;
    bool gapless;  // carries the encoder delay and padding, so it decodes to the source length
    // Expects the channel to report StreamCodec::MP2 instead of MP3.
    bool layer2 = false;
};

// Lets gtest print a parameter by its case name in failure messages.
std::ostream& operator<<(std::ostream& os, const MadeMp3& c) { return os << c.name; }

/// Encodes a generated signal with an outside tool; returns the file and the signal.
std::string makeMp3(const TempDir& dir, const MadeMp3& c, int frames) {
    // The raw file has the same name on every call in a directory, so each encode overwrites the
    // previous source; only the output file is named after the case.
    const std::string raw = dir.file("source.raw");
    const std::string mp3 = dir.file(std::string(c.name) + ".mp3");
    test::writeFile(raw, test::asBytes(test::makeSignal(c.rate, c.channels, frames)));
    std::vector<std::string> argv;
    if (c.tool == Tool::Lame) {
        argv = test::lameRawCommand(c.rate, c.channels, c.options, raw, mp3);
    } else {
        // The raw input is read as 16-bit little-endian at the case's rate and channel count. The
        // case options come after the input, so they apply to the output; the layer2 case adds "-f
        // mp2" to override the format implied by the .mp3 name.
        argv = {"ffmpeg",
                "-v",
                "error",
                "-nostdin",
                "-y",
                "-f",
                "s16le",
                "-ar",
                std::to_string(c.rate),
                "-ac",
                std::to_string(c.channels),
                "-i",
                raw};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(mp3);
    }
    test::mustRun(argv);
    return mp3;
}

class MadeMp3Decoding : public ::testing::TestWithParam<MadeMp3> {};

// The decoded PCM is compared byte for byte with the ffmpeg command's: both run
// libavcodec's MPEG audio decoder and swresample's conversion, so nothing may differ.
TEST_P(MadeMp3Decoding, MatchesFfmpegInLengthLayoutAndSamples) {
    const MadeMp3& c = GetParam();
    TempDir dir;
    // 1.3 seconds of audio in integer arithmetic: 44100 * 13 / 10 = 57330 frames, and 8000 gives
    // 10400.
    const int frames = c.rate * 13 / 10;
    const std::string mp3 = makeMp3(dir, c, frames);
    // The results follow the order of the format list: index 0 is s16le and index 1 is f32le.
    const auto references = test::ffmpegDecodeAs(mp3, {"s16le", "f32le"});

    StreamChannel channel(mp3, StreamSamples::S16);
    ASSERT_TRUE(channel.isOpen()) << "failure " << static_cast<int>(channel.failure());
    EXPECT_EQ(channel.channels(), c.channels);
    EXPECT_EQ(channel.rate(), c.rate);
    EXPECT_EQ(channel.codec(), c.layer2 ? StreamCodec::MP2 : StreamCodec::MP3);

    const uint64_t length = channel.length();
    const auto& reference = references[0];
    EXPECT_EQ(length, reference.size());
    if (c.gapless) {
        // A gapless file must come back at exactly the source length in 16-bit bytes: 57330 frames
        // * 2 channels * 2 bytes = 229320 for the stereo 44100 case.
        EXPECT_EQ(length, static_cast<uint64_t>(frames) * c.channels * 2);
    }
    // seconds() turns a byte count into time at 2 bytes per sample per channel: 229320 / (2 * 2 *
    // 44100) = 1.3.
    EXPECT_NEAR(channel.seconds(length),
                static_cast<double>(reference.size()) / (2.0 * c.channels * c.rate), 1e-9);

    const auto decoded = readAll(channel);
    EXPECT_EQ(decoded.size(), length);
    EXPECT_EQ(firstDifference(decoded, reference), -1);

    // A separate channel on the same file checks the float path, both its announced length and its
    // bytes, against ffmpeg's f32le decode.
    StreamChannel floats(mp3, StreamSamples::Float);
    ASSERT_TRUE(floats.isOpen());
    EXPECT_EQ(floats.length(), references[1].size());
    EXPECT_EQ(firstDifference(readAll(floats), references[1]), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, MadeMp3Decoding,
    ::testing::Values(
        MadeMp3{"lame_cbr_stereo_44100", Tool::Lame, 44100, 2, {"-b", "128", "--cbr"}, true},
        MadeMp3{"lame_vbr_stereo_48000", Tool::Lame, 48000, 2, {"-V", "4"}, true},
        MadeMp3{"lame_cbr_mono_22050", Tool::Lame, 22050, 1, {"-b", "64", "--cbr"}, true},
        MadeMp3{"lame_vbr_mono_8000", Tool::Lame, 8000, 1, {"-V", "6"}, true},
        // Without the info tag nothing tells the decoder about delay and padding.
        MadeMp3{"lame_cbr_no_info_tag", Tool::Lame, 32000, 2, {"-b", "96", "-t"}, false},
        MadeMp3{"ffmpeg_cbr_stereo_48000",
                Tool::Ffmpeg,
                48000,
                2,
                {"-c:a", "libmp3lame", "-b:a", "192k"},
                true},
        MadeMp3{"ffmpeg_vbr_mono_16000",
                Tool::Ffmpeg,
                16000,
                1,
                {"-c:a", "libmp3lame", "-q:a", "5"},
                true},
        MadeMp3{"ffmpeg_layer2_stereo_44100",
                Tool::Ffmpeg,
                44100,
                2,
                {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"},
                false,
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// A channel hands out exactly what was asked, in whole sample frames, until the last
// call; it reports itself inactive as soon as its last byte is out, and not before.
TEST(StreamChannel, DeliversWholeFramesAndStopsExactlyAtTheEnd) {
    TempDir dir;
    const std::string mp3 =
        makeMp3(dir, {"blocks", Tool::Lame, 44100, 2, {"-b", "128"}, true}, 44100);
    StreamChannel channel(mp3, StreamSamples::S16);
    ASSERT_TRUE(channel.isOpen());
    const uint64_t length = channel.length();
    ASSERT_GT(length, 0u);

    std::vector<uint8_t> buffer(5000);
    // A request for zero bytes returns nothing.
    EXPECT_EQ(channel.read(buffer.data(), 0), 0u);
    // Three bytes is less than one stereo 16-bit frame of 4 bytes, so the request rounds down to
    // zero.
    EXPECT_EQ(channel.read(buffer.data(), 3), 0u) << "less than one frame";
    uint64_t total = 0;
    while (channel.active()) {
        ASSERT_LT(total, length) << "still active after the announced length";
        // A request for 4999 bytes rounds down to 1249 whole frames, which is 4996 bytes.
        const size_t n = channel.read(buffer.data(), 4999);
        total += n;
        // Only the call that reaches the end may return fewer than 4996 bytes.
        if (total < length) {
            ASSERT_EQ(n, 4996u) << "short block before the end";
        }
    }
    EXPECT_EQ(total, length);
    // Once the channel is exhausted, further reads return zero and it stays inactive.
    EXPECT_EQ(channel.read(buffer.data(), 4), 0u);
    EXPECT_FALSE(channel.active());
}

struct RefusedFile {
    const char* name;
    std::string content;  // "" with `exists` false: no file at all
    bool exists;
    ChannelFailure failure;
};

std::ostream& operator<<(std::ostream& os, const RefusedFile& c) { return os << c.name; }

class RefusedFiles : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(RefusedFiles, DoNotOpenAndSayWhy) {
    const RefusedFile& c = GetParam();
    TempDir dir;
    // A decodable file beside the bad one, which the concat script names.
    const std::string real = makeMp3(dir, {"real", Tool::Lame, 44100, 1, {"-b", "64"}, true}, 4410);
    const std::string bad = dir.file(std::string(c.name) + ".mp3");
    if (c.exists) {
        std::string content = c.content;
        // Only the first "$REAL" (5 characters) is replaced with the path of the decodable file,
        // so the script or playlist points at real audio.
        if (const auto at = content.find("$REAL"); at != std::string::npos)
            content.replace(at, 5, real);
        test::writeFile(bad, content);
    }
    StreamChannel channel(bad, StreamSamples::S16);
    EXPECT_FALSE(channel.isOpen());
    // A missing file gives FileOpen, while any file that exists but is not accepted gives
    // FileForm.
    EXPECT_EQ(channel.failure(), c.failure);
    // A channel that did not open is empty and inactive.
    EXPECT_EQ(channel.length(), 0u);
    EXPECT_FALSE(channel.active());
    uint8_t buffer[16];
    EXPECT_EQ(channel.read(buffer, sizeof buffer), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    StreamChannel, RefusedFiles,
    ::testing::Values(
        RefusedFile{"missing", "", false, ChannelFailure::FileOpen},
        RefusedFile{"empty", "", true, ChannelFailure::FileForm},
        RefusedFile{"text", std::string(4000, 'x'), true, ChannelFailure::FileForm},
        // Scripts and playlists must not make the channel open other files or URLs.
        RefusedFile{"concat_script", "ffconcat version 1.0\nfile '$REAL'\n", true,
                    ChannelFailure::FileForm},
        RefusedFile{"hls_playlist",
                    "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:$REAL\n#EXT-X-ENDLIST\n",
                    true, ChannelFailure::FileForm}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamChannel, EveryFamilyDecodesWhereADecoderExists) {
    // Each of these families must report a decoder as available.
    for (const StreamCodec codec : {StreamCodec::MP1, StreamCodec::MP2, StreamCodec::MP3,
                                    StreamCodec::WavPack, StreamCodec::TTA, StreamCodec::Speex,
                                    StreamCodec::ADX, StreamCodec::CD, StreamCodec::Opus}) {
        EXPECT_TRUE(streamCodecAvailable(codec)) << static_cast<int>(codec);
    }
    EXPECT_FALSE(streamCodecAvailable(StreamCodec::OptimFROG)) << "no free OptimFROG decoder";
    EXPECT_FALSE(streamCodecAvailable(StreamCodec::None));
}

struct AddOnFormat {
    const char* name;
    const char* extension;
    std::vector<std::string> encode;  // ffmpeg output options
    int rate;
    int channels;
    StreamCodec codec;
};

std::ostream& operator<<(std::ostream& os, const AddOnFormat& c) { return os << c.name; }

class AddOnFormats : public ::testing::TestWithParam<AddOnFormat> {};

// Each family beyond MPEG audio decodes exactly as the ffmpeg command decodes it, in
// 16-bit and in float.
TEST_P(AddOnFormats, DecodeAsFfmpegDoes) {
    const AddOnFormat& c = GetParam();
    TempDir dir;
    const std::string raw = dir.file("source.raw");
    const std::string file = dir.file(std::string("sample.") + c.extension);
    // rate / 2 frames is half a second of signal at the case's rate.
    test::writeFile(raw, test::asBytes(test::makeSignal(c.rate, c.channels, c.rate / 2)));
    std::vector<std::string> argv = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-nostdin",
                                     "-y",
                                     "-f",
                                     "s16le",
                                     "-ar",
                                     std::to_string(c.rate),
                                     "-ac",
                                     std::to_string(c.channels),
                                     "-i",
                                     raw};
    argv.insert(argv.end(), c.encode.begin(), c.encode.end());
    argv.push_back(file);
    test::mustRun(argv);

    const auto references = test::ffmpegDecodeAs(file, {"s16le", "f32le"});
    // The file is opened twice, once per sample format, and each channel is compared with the
    // matching reference.
    for (const StreamSamples samples : {StreamSamples::S16, StreamSamples::Float}) {
        const bool useFloat = samples == StreamSamples::Float;
        StreamChannel channel(file, samples);
        ASSERT_TRUE(channel.isOpen()) << "failure " << static_cast<int>(channel.failure());
        EXPECT_EQ(channel.codec(), c.codec);
        EXPECT_EQ(channel.channels(), c.channels);
        const auto& reference = references[useFloat ? 1 : 0];
        EXPECT_EQ(channel.length(), reference.size());
        EXPECT_EQ(firstDifference(readAll(channel), reference), -1)
            << (useFloat ? "float" : "16-bit");
    }
}

INSTANTIATE_TEST_SUITE_P(
    StreamChannel, AddOnFormats,
    ::testing::Values(
        AddOnFormat{"wavpack", "wv", {"-c:a", "wavpack"}, 44100, 2, StreamCodec::WavPack},
        AddOnFormat{"tta", "tta", {"-c:a", "tta"}, 22050, 1, StreamCodec::TTA},
        AddOnFormat{"speex", "spx", {"-c:a", "libspeex"}, 16000, 1, StreamCodec::Speex},
        AddOnFormat{"adx", "adx", {"-c:a", "adpcm_adx"}, 32000, 2, StreamCodec::ADX},
        AddOnFormat{
            "opus", "opus", {"-c:a", "libopus", "-b:a", "64k"}, 48000, 2, StreamCodec::Opus}),
    [](const auto& info) { return std::string(info.param.name); });

// Channels are independent: two decoded side by side, on two threads, each give their
// own file's PCM.
TEST(StreamChannel, ChannelsDecodeSideBySideOnTwoThreads) {
    TempDir dir;
    // Both files hold 1.5 seconds: 66150 frames at 44100 and 33075 frames at 22050.
    const std::string a = makeMp3(dir, {"a", Tool::Lame, 44100, 2, {"-b", "160"}, true}, 66150);
    const std::string b = makeMp3(dir, {"b", Tool::Lame, 22050, 1, {"-V", "5"}, true}, 33075);
    StreamChannel ca(a, StreamSamples::S16);
    StreamChannel cb(b, StreamSamples::S16);
    ASSERT_TRUE(ca.isOpen());
    ASSERT_TRUE(cb.isOpen());
    std::vector<uint8_t> gotA, gotB;
    // The threads use different chunk sizes: 700 bytes is 350 whole mono 16-bit frames. Each
    // lambda writes only its own vector, and both threads are joined before the vectors are read.
    std::thread ta([&] { gotA = readAll(ca, 1024); });
    std::thread tb([&] { gotB = readAll(cb, 700); });
    ta.join();
    tb.join();
    EXPECT_EQ(firstDifference(gotA, test::ffmpegDecode(a, "s16le")), -1);
    EXPECT_EQ(firstDifference(gotB, test::ffmpegDecode(b, "s16le")), -1);
}

std::vector<std::string> corpus() {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload means a missing folder yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(test::testdata("mp3"), error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The placeholder keeps the suite from being empty, so a missing corpus fails on the exists
    // check instead of going unnoticed.
    if (names.empty()) names.push_back("(shared test media missing)");
    return names;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

// Files written by other tools, some of them broken: each is refused with a reason or
// decodes to an end, delivering the PCM ffmpeg decodes. The length comes from the
// packets, so frames the decoder rejects (damaged or truncated ones: one in the worst
// real files here, two in garbage.mp3) are still counted; intact files are exact.
constexpr uint64_t kDroppedFrames = 2;
TEST_P(Corpus, DecodesOrRefusesCleanly) {
    const std::string path = test::testdata("mp3/" + GetParam());
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    StreamChannel channel(path, StreamSamples::S16);
    const auto ffmpeg =
        test::run({"ffmpeg", "-v", "quiet", "-nostdin", "-i", path, "-f", "s16le", "-"});
    if (!channel.isOpen()) {
        EXPECT_EQ(channel.failure(), ChannelFailure::FileForm);
        // A refused file must also be one that ffmpeg fails on or decodes to nothing.
        EXPECT_TRUE(ffmpeg.exitCode != 0 || ffmpeg.out.empty()) << "ffmpeg decodes it";
        return;
    }
    // The tolerance unit is one packet of 1152 frames in 16-bit samples: 4608 bytes for stereo, so
    // the allowance is 9216 bytes.
    const uint64_t frameBytes = 1152u * static_cast<uint64_t>(channel.channels()) * 2;
    const uint64_t length = channel.length();
    const auto decoded = readAll(channel);
    EXPECT_LE(
        std::max<uint64_t>(decoded.size(), length) - std::min<uint64_t>(decoded.size(), length),
        kDroppedFrames * frameBytes)
        << "decoded " << decoded.size() << ", length " << length;
    ASSERT_EQ(ffmpeg.exitCode, 0) << "ffmpeg cannot read what we decode";
    // Although the length may be off by the dropped frames, the decoded bytes must equal ffmpeg's
    // output exactly, including in size.
    EXPECT_EQ(firstDifference(decoded, {ffmpeg.out.begin(), ffmpeg.out.end()}), -1);
}

INSTANTIATE_TEST_SUITE_P(SharedTestdata, Corpus, ::testing::ValuesIn(corpus()),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace sonomorph
