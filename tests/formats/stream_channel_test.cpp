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

constexpr const char* kAddOnFiles[] = {"basswv.dll",   "bass_tta.dll", "bass_spx.dll",
                                       "bass_ofr.dll", "bass_adx.dll", "basscd.dll",
                                       "bassopus.dll"};

/// The library started for one test, every add-on loaded unless a test says otherwise.
class Library : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)); }
    void TearDown() override { BASS_Free(); }
    static void loadAddOns() {
        for (const char* file : kAddOnFiles) BASS_PluginLoad(file, 0);
    }
};

/// Everything a stream delivers, in calls of `chunk` bytes. Fails the test instead of
/// looping when the stream never stops.
std::vector<uint8_t> readAll(HSTREAM handle, DWORD chunk = 32768) {
    const QWORD length = BASS_ChannelGetLength(handle, BASS_POS_BYTE);
    const QWORD limit = length / chunk + 16;
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(chunk);
    for (QWORD calls = 0; BASS_ChannelIsActive(handle) != BASS_ACTIVE_STOPPED; ++calls) {
        if (calls > limit) {
            ADD_FAILURE() << "stream still active after " << calls << " calls";
            break;
        }
        const DWORD n = BASS_ChannelGetData(handle, buffer.data(), chunk);
        if (n == ~DWORD{0}) {
            ADD_FAILURE() << "GetData error " << BASS_ErrorGetCode();
            break;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

/// Index of the first differing byte, or -1 when the two are equal.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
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
    bool layer2 = false;
};

std::ostream& operator<<(std::ostream& os, const MadeMp3& c) { return os << c.name; }

/// Encodes a generated signal with an outside tool; returns the file and the signal.
std::string makeMp3(const TempDir& dir, const MadeMp3& c, int frames) {
    const std::string raw = dir.file("source.raw");
    const std::string mp3 = dir.file(std::string(c.name) + ".mp3");
    test::writeFile(raw, test::asBytes(test::makeSignal(c.rate, c.channels, frames)));
    std::vector<std::string> argv;
    if (c.tool == Tool::Lame) {
        argv = test::lameRawCommand(c.rate, c.channels, c.options, raw, mp3);
    } else {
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

class MadeMp3Decoding : public Library, public ::testing::WithParamInterface<MadeMp3> {};

// The decoded PCM is compared byte for byte with the ffmpeg command's: both run
// libavcodec's MPEG audio decoder and swresample's conversion, so nothing may differ.
TEST_P(MadeMp3Decoding, MatchesFfmpegInLengthLayoutAndSamples) {
    const MadeMp3& c = GetParam();
    TempDir dir;
    const int frames = c.rate * 13 / 10;
    const std::string mp3 = makeMp3(dir, c, frames);
    const auto references = test::ffmpegDecodeAs(mp3, {"s16le", "f32le"});

    const HSTREAM handle = BASS_StreamCreateFile(false, mp3.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(handle, 0u) << "error " << BASS_ErrorGetCode();
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(handle, &info));
    EXPECT_EQ(info.chans, static_cast<DWORD>(c.channels));
    EXPECT_EQ(info.freq, static_cast<DWORD>(c.rate));
    EXPECT_EQ(info.ctype, c.layer2 ? BASS_CTYPE_STREAM_MP2 : BASS_CTYPE_STREAM_MP3);
    EXPECT_EQ(info.plugin, 0u);
    float freq = 0;
    ASSERT_TRUE(BASS_ChannelGetAttribute(handle, BASS_ATTRIB_FREQ, &freq));
    EXPECT_EQ(freq, static_cast<float>(c.rate));

    const QWORD length = BASS_ChannelGetLength(handle, BASS_POS_BYTE);
    const auto& reference = references[0];
    EXPECT_EQ(length, reference.size());
    if (c.gapless) {
        EXPECT_EQ(length, static_cast<QWORD>(frames) * c.channels * 2);
    }
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(handle, length),
                static_cast<double>(reference.size()) / (2.0 * c.channels * c.rate), 1e-9);

    const auto decoded = readAll(handle);
    EXPECT_EQ(decoded.size(), length);
    EXPECT_EQ(firstDifference(decoded, reference), -1);
    EXPECT_TRUE(BASS_StreamFree(handle));

    const HSTREAM floats =
        BASS_StreamCreateFile(false, mp3.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(floats, 0u);
    EXPECT_EQ(BASS_ChannelGetLength(floats, BASS_POS_BYTE), references[1].size());
    EXPECT_EQ(firstDifference(readAll(floats), references[1]), -1);
    EXPECT_TRUE(BASS_StreamFree(floats));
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

// A stream hands out exactly what was asked, in whole sample frames, until the last
// call; it reports itself stopped as soon as its last byte is out, and not before.
TEST_F(Library, DeliversWholeFramesAndStopsExactlyAtTheEnd) {
    TempDir dir;
    const std::string mp3 =
        makeMp3(dir, {"blocks", Tool::Lame, 44100, 2, {"-b", "128"}, true}, 44100);
    const HSTREAM handle = BASS_StreamCreateFile(false, mp3.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(handle, 0u);
    const QWORD length = BASS_ChannelGetLength(handle, BASS_POS_BYTE);
    ASSERT_GT(length, 0u);

    std::vector<uint8_t> buffer(5000);
    EXPECT_EQ(BASS_ChannelGetData(handle, buffer.data(), 0), 0u);
    EXPECT_EQ(BASS_ChannelGetData(handle, buffer.data(), 3), 0u) << "less than one frame";
    QWORD total = 0;
    while (BASS_ChannelIsActive(handle) == BASS_ACTIVE_PLAYING) {
        ASSERT_LT(total, length) << "still playing after the announced length";
        const DWORD n = BASS_ChannelGetData(handle, buffer.data(), 4999);
        ASSERT_NE(n, ~DWORD{0});
        total += n;
        if (total < length) {
            ASSERT_EQ(n, 4996u) << "short block before the end";
        }
    }
    EXPECT_EQ(total, length);
    EXPECT_EQ(BASS_ChannelGetData(handle, buffer.data(), 4), ~DWORD{0});
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(BASS_ChannelGetData(handle, buffer.data(), 0x40000000u | 4), ~DWORD{0})
        << "data flags are not offered";
    EXPECT_TRUE(BASS_StreamFree(handle));
}

struct RefusedFile {
    const char* name;
    std::string content;  // "" with `exists` false: no file at all
    bool exists;
    DWORD flags;
    int error;
};

std::ostream& operator<<(std::ostream& os, const RefusedFile& c) { return os << c.name; }

class RefusedFiles : public Library, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFiles, GiveNoHandleAndTheReason) {
    const RefusedFile& c = GetParam();
    loadAddOns();
    TempDir dir;
    // A decodable file beside the bad one, which the concat script names.
    const std::string real = makeMp3(dir, {"real", Tool::Lame, 44100, 1, {"-b", "64"}, true}, 4410);
    const std::string bad = dir.file(std::string(c.name) + ".mp3");
    if (c.exists) {
        std::string content = c.content;
        if (const auto at = content.find("$REAL"); at != std::string::npos)
            content.replace(at, 5, real);
        test::writeFile(bad, content);
    }
    EXPECT_EQ(BASS_StreamCreateFile(false, bad.c_str(), 0, 0, c.flags), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Library, RefusedFiles,
    ::testing::Values(
        RefusedFile{"missing", "", false, BASS_STREAM_DECODE, BASS_ERROR_FILEOPEN},
        RefusedFile{"empty", "", true, BASS_STREAM_DECODE, BASS_ERROR_FILEFORM},
        RefusedFile{"text", std::string(4000, 'x'), true, BASS_STREAM_DECODE, BASS_ERROR_FILEFORM},
        // Scripts and playlists must not make the library open other files or URLs.
        RefusedFile{"concat_script", "ffconcat version 1.0\nfile '$REAL'\n", true,
                    BASS_STREAM_DECODE, BASS_ERROR_FILEFORM},
        RefusedFile{"hls_playlist",
                    "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:$REAL\n#EXT-X-ENDLIST\n",
                    true, BASS_STREAM_DECODE, BASS_ERROR_FILEFORM},
        // Only decoding channels exist.
        RefusedFile{"not_decoding", "", true, 0, BASS_ERROR_NOTAVAIL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Library, RefusesUnsupportedOpeningModes) {
    TempDir dir;
    const std::string mp3 = makeMp3(dir, {"modes", Tool::Lame, 44100, 1, {}, true}, 4410);
    EXPECT_EQ(BASS_StreamCreateFile(true, mp3.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_EQ(BASS_StreamCreateFile(false, mp3.c_str(), 100, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_StreamCreateFile(false, mp3.c_str(), 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_EQ(BASS_StreamCreateFile(false, nullptr, 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

TEST_F(Library, UnknownHandlesFailEveryCall) {
    const DWORD bogus = 0x7654321;
    BASS_CHANNELINFO info;
    float value = 0;
    uint8_t buffer[16];
    EXPECT_EQ(BASS_ChannelGetLength(bogus, BASS_POS_BYTE), ~QWORD{0});
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_ChannelGetInfo(bogus, &info));
    EXPECT_FALSE(BASS_ChannelGetAttribute(bogus, BASS_ATTRIB_FREQ, &value));
    EXPECT_LT(BASS_ChannelBytes2Seconds(bogus, 1000), 0.0);
    EXPECT_EQ(BASS_ChannelIsActive(bogus), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ChannelGetData(bogus, buffer, sizeof buffer), ~DWORD{0});
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_StreamFree(bogus));
    EXPECT_FALSE(BASS_StreamFree(0));
}

TEST_F(Library, FreedHandleIsNeverHandedOutAgainToAnotherStream) {
    TempDir dir;
    const std::string mp3 = makeMp3(dir, {"reuse", Tool::Lame, 44100, 1, {}, true}, 4410);
    const HSTREAM first = BASS_StreamCreateFile(false, mp3.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(BASS_StreamFree(first));
    const HSTREAM second = BASS_StreamCreateFile(false, mp3.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(BASS_StreamFree(first)) << "a stale handle must not free the new stream";
    EXPECT_EQ(BASS_ChannelIsActive(second), BASS_ACTIVE_PLAYING);
    EXPECT_TRUE(BASS_StreamFree(second));
}

TEST(LibraryLifecycle, StreamsNeedTheLibraryAndDieWithIt) {
    TempDir dir;
    const std::string mp3 = makeMp3(dir, {"life", Tool::Lame, 44100, 1, {}, true}, 4410);
    EXPECT_EQ(BASS_StreamCreateFile(false, mp3.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_EQ(BASS_PluginLoad("basswv.dll", 0), 0u);
    EXPECT_FALSE(BASS_Free());
    EXPECT_FALSE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << "no sound devices exist";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);

    // Two owners (two decoder managers): the library stays up until both have let go.
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    const HSTREAM handle = BASS_StreamCreateFile(false, mp3.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(BASS_Free());
    EXPECT_EQ(BASS_ChannelIsActive(handle), BASS_ACTIVE_PLAYING);
    ASSERT_TRUE(BASS_Free());
    // The last Free closed the stream that was left open.
    EXPECT_EQ(BASS_ChannelGetLength(handle, BASS_POS_BYTE), ~QWORD{0});
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(Library, AddOnsLoadByFileNameAndOnlyWhereADecoderExists) {
    for (const char* file : {"basswv.dll", "bass_tta.dll", "bass_spx.dll", "bass_adx.dll",
                             "basscd.dll", "bassopus.dll"}) {
        EXPECT_NE(BASS_PluginLoad(file, 0), 0u) << file;
    }
    EXPECT_EQ(BASS_PluginLoad("bass_ofr.dll", 0), 0u) << "no free OptimFROG decoder";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    EXPECT_EQ(BASS_PluginLoad("bassnothing.dll", 0), 0u);
    EXPECT_EQ(BASS_PluginLoad(nullptr, 0), 0u);
    const HPLUGIN wv = BASS_PluginLoad("basswv.dll", 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_EQ(BASS_PluginLoad("/opt/bass/BassWV.DLL", 0), wv);
}

struct AddOnFormat {
    const char* name;
    const char* addOn;
    const char* extension;
    std::vector<std::string> encode;  // ffmpeg output options
    int rate;
    int channels;
    DWORD ctype;
};

std::ostream& operator<<(std::ostream& os, const AddOnFormat& c) { return os << c.name; }

class AddOnFormats : public Library, public ::testing::WithParamInterface<AddOnFormat> {};

// Each add-on's format is refused until its add-on is loaded, then decodes exactly as
// the ffmpeg command decodes it, in 16-bit and in float.
TEST_P(AddOnFormats, DecodeOnlyWithTheirAddOn) {
    const AddOnFormat& c = GetParam();
    TempDir dir;
    const std::string raw = dir.file("source.raw");
    const std::string file = dir.file(std::string("sample.") + c.extension);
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

    EXPECT_EQ(BASS_StreamCreateFile(false, file.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    const HPLUGIN plugin = BASS_PluginLoad(c.addOn, 0);
    ASSERT_NE(plugin, 0u);

    const auto references = test::ffmpegDecodeAs(file, {"s16le", "f32le"});
    for (const DWORD flags : {BASS_STREAM_DECODE, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT}) {
        const bool useFloat = (flags & BASS_SAMPLE_FLOAT) != 0;
        const HSTREAM handle = BASS_StreamCreateFile(false, file.c_str(), 0, 0, flags);
        ASSERT_NE(handle, 0u) << "error " << BASS_ErrorGetCode();
        BASS_CHANNELINFO info;
        ASSERT_TRUE(BASS_ChannelGetInfo(handle, &info));
        EXPECT_EQ(info.ctype, c.ctype);
        EXPECT_EQ(info.plugin, plugin);
        EXPECT_EQ(info.chans, static_cast<DWORD>(c.channels));
        const auto& reference = references[useFloat ? 1 : 0];
        EXPECT_EQ(BASS_ChannelGetLength(handle, BASS_POS_BYTE), reference.size());
        EXPECT_EQ(firstDifference(readAll(handle), reference), -1)
            << (useFloat ? "float" : "16-bit");
        BASS_StreamFree(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Library, AddOnFormats,
    ::testing::Values(
        AddOnFormat{
            "wavpack", "basswv.dll", "wv", {"-c:a", "wavpack"}, 44100, 2, BASS_CTYPE_STREAM_WV},
        AddOnFormat{"tta", "bass_tta.dll", "tta", {"-c:a", "tta"}, 22050, 1, BASS_CTYPE_STREAM_TTA},
        AddOnFormat{
            "speex", "bass_spx.dll", "spx", {"-c:a", "libspeex"}, 16000, 1, BASS_CTYPE_STREAM_SPX},
        AddOnFormat{
            "adx", "bass_adx.dll", "adx", {"-c:a", "adpcm_adx"}, 32000, 2, BASS_CTYPE_STREAM_ADX},
        AddOnFormat{"opus",
                    "bassopus.dll",
                    "opus",
                    {"-c:a", "libopus", "-b:a", "64k"},
                    48000,
                    2,
                    BASS_CTYPE_STREAM_OPUS}),
    [](const auto& info) { return std::string(info.param.name); });

// Streams are independent: two decoded side by side, on two threads, each give their
// own file's PCM.
TEST_F(Library, StreamsDecodeSideBySideOnTwoThreads) {
    TempDir dir;
    const std::string a = makeMp3(dir, {"a", Tool::Lame, 44100, 2, {"-b", "160"}, true}, 66150);
    const std::string b = makeMp3(dir, {"b", Tool::Lame, 22050, 1, {"-V", "5"}, true}, 33075);
    const HSTREAM ha = BASS_StreamCreateFile(false, a.c_str(), 0, 0, BASS_STREAM_DECODE);
    const HSTREAM hb = BASS_StreamCreateFile(false, b.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    std::vector<uint8_t> gotA, gotB;
    std::thread ta([&] { gotA = readAll(ha, 1024); });
    std::thread tb([&] { gotB = readAll(hb, 700); });
    ta.join();
    tb.join();
    EXPECT_EQ(firstDifference(gotA, test::ffmpegDecode(a, "s16le")), -1);
    EXPECT_EQ(firstDifference(gotB, test::ffmpegDecode(b, "s16le")), -1);
    BASS_StreamFree(ha);
    BASS_StreamFree(hb);
}

std::vector<std::string> corpus() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(test::testdata("mp3"), error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("(shared test media missing)");
    return names;
}

class Corpus : public Library, public ::testing::WithParamInterface<std::string> {};

// Files written by other tools, some of them broken: each is refused with a reason or
// decodes to an end, delivering the PCM ffmpeg decodes. The length comes from the
// packets, so frames the decoder rejects (damaged or truncated ones: one in the worst
// real files here, two in garbage.mp3) are still counted; intact files are exact.
constexpr QWORD kDroppedFrames = 2;
TEST_P(Corpus, DecodesOrRefusesCleanly) {
    const std::string path = test::testdata("mp3/" + GetParam());
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const HSTREAM handle = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    const int error = BASS_ErrorGetCode();
    const auto ffmpeg =
        test::run({"ffmpeg", "-v", "quiet", "-nostdin", "-i", path, "-f", "s16le", "-"});
    if (handle == 0) {
        EXPECT_EQ(error, BASS_ERROR_FILEFORM);
        EXPECT_TRUE(ffmpeg.exitCode != 0 || ffmpeg.out.empty()) << "ffmpeg decodes it";
        return;
    }
    BASS_CHANNELINFO info;
    ASSERT_TRUE(BASS_ChannelGetInfo(handle, &info));
    const QWORD frameBytes = 1152u * info.chans * 2;
    const QWORD length = BASS_ChannelGetLength(handle, BASS_POS_BYTE);
    const auto decoded = readAll(handle);
    EXPECT_LE(std::max<QWORD>(decoded.size(), length) - std::min<QWORD>(decoded.size(), length),
              kDroppedFrames * frameBytes)
        << "decoded " << decoded.size() << ", length " << length;
    ASSERT_EQ(ffmpeg.exitCode, 0) << "ffmpeg cannot read what we decode";
    EXPECT_EQ(firstDifference(decoded, {ffmpeg.out.begin(), ffmpeg.out.end()}), -1);
    BASS_StreamFree(handle);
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
