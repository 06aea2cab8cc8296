// The desktop program started unattended: it converts what its command line names with
// the saved settings and ends with its exit code.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/config.h"
#include "support/media.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::TempDir;

class Automate : public ::testing::Test {
  protected:
    void SetUp() override {
        // Loading creates the settings key; a save only writes into an existing one.
        const std::string store = home_.file("brindlecap/registry.reg");
        TConfig config;
        loadconfig(config, store);
        config.codec = kFormatWAV;
        config.wavbps = 0;  // same as the source: the output data is the source data
        config.output = out_.path().string();
        config.askoverwrite = false;
        ASSERT_TRUE(saveconfig(config, store));
    }

    test::CommandResult start(std::vector<std::string> args, const std::string& seconds = {}) {
        // A real X server when xvfb-run is there, as on a desktop; else offscreen.
        std::vector<std::string> argv;
        if (!seconds.empty()) argv = {"timeout", seconds};
        if (test::haveTool("xvfb-run")) argv.insert(argv.end(), {"xvfb-run", "-a"});
        argv.push_back(test::program("sonomorph"));
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + home_.path().string(),
                                     "HOME=" + home_.path().string()};
        if (!test::haveTool("xvfb-run")) env.push_back("QT_QPA_PLATFORM=offscreen");
        return test::run(argv, env);
    }

    std::string wav(const std::string& name, int channels) {
        const std::string path = src_.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test::mustRun({"sox", "-n", "-r", "22050", "-b", "16", "-c", std::to_string(channels), path,
                       "synth", "0.5", "sine", "440"});
        return path;
    }

    TempDir home_, src_, out_;
};

TEST_F(Automate, ConvertsFilesAndFoldersThenExitsWithZero) {
    const std::string a = wav("a.wav", 1);
    wav("album/b.wav", 2);
    test::writeFile(src_.file("album/notes.wav.txt"), std::string("not a source"));
    const auto r = start({"/AUTOMATE", a, src_.file("album")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::pair<const char*, const char*> outputs[] = {{"a.wav", "a.wav"},
                                                           {"b.wav", "album/b.wav"}};
    for (const auto& [output, source] : outputs) {
        ASSERT_TRUE(std::filesystem::exists(out_.file(output))) << output;
        EXPECT_EQ(test::ffmpegDecode(out_.file(output), "s16le"),
                  test::ffmpegDecode(src_.file(source), "s16le"));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_.path()),
                            std::filesystem::directory_iterator{}),
              2);
}

TEST_F(Automate, NothingSupportedExitsWithOne) {
    test::writeFile(src_.file("readme.txt"), std::string("not audio"));
    const auto r = start({"/automate", src_.file("readme.txt"), src_.file("missing.wav")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
}

TEST_F(Automate, AFreshProfileWritesBesideEachSourceWithoutWaitingOnAnyone) {
    std::filesystem::remove(home_.file("brindlecap/registry.reg"));
    const std::string a = wav("a.wav", 1);
    wav("album/b.wav", 2);
    // A bound on the run: a dialog waiting for an answer would hold it for ever.
    const auto r = start({"/AUTOMATE", a, src_.file("album")}, "60");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("beside its source"), std::string::npos) << r.err;
    for (const char* output : {"a.mp3", "album/b.mp3"}) {
        const auto probe = test::run({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_name", "-of", "csv=p=0", src_.file(output)});
        EXPECT_EQ(probe.out, "mp3\n") << output << probe.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
    // The run's choice is not kept: the next start still has no output folder of its own.
    TConfig saved;
    loadconfig(saved, home_.file("brindlecap/registry.reg"));
    EXPECT_FALSE(saved.samefolder);
}

}  // namespace
}  // namespace sonomorph
