// sonomorph-cli writing AMR: every bitrate of both bands from a 48 kHz stereo source,
// decoded by ffmpeg, with the storage format's magic line, the band's rate, and the
// source's length rounded up to the next 20 ms frame.
#include <filesystem>
#include <memory>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// Bytes of one frame of each mode, header byte included (3GPP frame sizes), indexed by
// the settings' bitrate index (highest bitrate first).
const std::vector<size_t> kNarrowFrame{32, 27, 21, 20, 18, 16, 14, 13};
const std::vector<size_t> kWideFrame{61, 59, 51, 47, 41, 37, 33, 24, 18};

TEST(AmrCli, EveryBitrateOfBothBandsFromA48kStereoSource) {
    TempDir dir;
    // 1.01 s: 50.5 frames of 20 ms, so the last frame is half full.
    const auto made = run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", dir.file("src.wav"),
                           "synth", "1.01", "sine", "300", "sine", "700", "gain", "-3"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct Out {
        int wide, index;
        std::string path;
    };
    std::vector<Out> outs;
    for (int index = 0; index < 9; ++index) outs.push_back({1, index, ""});
    for (int index = 0; index < 8; ++index) outs.push_back({0, index, ""});
    std::vector<std::string> errors(outs.size());
    parallelFor(outs.size(), [&](size_t i) {
        Out& o = outs[i];
        TempDir home;
        const std::string folder = dir.file((o.wide ? "wb" : "nb") + std::to_string(o.index));
        fs::create_directories(folder);
        const auto r = cli(home, {"convert", "-q", "-f", "amr", "-o", folder, "--set",
                                  std::string("amrsamplerate=") + (o.wide ? "0" : "1"), "--set",
                                  "amrbitrate=" + std::to_string(o.index), dir.file("src.wav")});
        if (r.exitCode != 0) errors[i] = r.out + r.err;
        o.path = folder + "/src.amr";
    });
    for (const auto& e : errors) EXPECT_EQ(e, "");

    std::vector<std::string> paths;
    for (const auto& o : outs) paths.push_back(o.path);
    const auto facts = probeMany(paths);
    const auto decoded = decodeMany(paths, "s16le");
    for (size_t i = 0; i < outs.size(); ++i) {
        const Out& o = outs[i];
        SCOPED_TRACE(o.path);
        const auto bytes = readFile(o.path);
        const std::string magic = o.wide ? "#!AMR-WB\n" : "#!AMR\n";
        ASSERT_GE(bytes.size(), magic.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(magic.size())),
                  magic);
        EXPECT_EQ(facts[i].at("codec"), o.wide ? "amr_wb" : "amr_nb");
        EXPECT_EQ(facts[i].at("rate"), o.wide ? "16000" : "8000");
        EXPECT_EQ(facts[i].at("channels"), "1");
        // 51 frames: 1.01 s rounded up to whole 20 ms frames, each of its mode's size.
        const size_t frame = (o.wide ? kWideFrame : kNarrowFrame)[static_cast<size_t>(o.index)];
        EXPECT_EQ(bytes.size(), magic.size() + 51 * frame);
        EXPECT_EQ(decoded[i].size(), 51u * (o.wide ? 320 : 160) * 2);
    }
}

}  // namespace
}  // namespace sonomorph
