// sonomorph-cli update-check against a version file served on 127.0.0.1 by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "clikit.h"
#include "support/httpserver.h"
#include "support/testsupport.h"
#include "update/limitcases.h"
#include "update/version_info.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;

class UpdateCheckCommand : public ::testing::Test {
  protected:
    test::TempDir dir_;
    test::HttpServer server_;

    // Prepends the program path to the arguments and appends moreEnv after the defaults, so a test
    // can add variables such as SONOMORPH_UPDATE_MODULE on top of the fixed profile.
    test::CommandResult cli(std::vector<std::string> args,
                            const std::vector<std::string>& moreEnv = {}) const {
        args.insert(args.begin(), test::program("sonomorph-cli"));
        // XDG_CONFIG_HOME, XDG_DATA_HOME and HOME all point into dir_, so settings stored by one
        // cli call are seen by the next call in the same test. no_proxy in both spellings keeps a
        // proxy set for the runner from intercepting requests to the local server.
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + dir_.file("config"),
                                     "XDG_DATA_HOME=" + dir_.file("data"),
                                     "HOME=" + dir_.path().string(), "no_proxy=*", "NO_PROXY=*"};
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        return test::run(args, env);
    }
    static std::string pad(const std::string& version,
                           const std::string& address = "https://example.org/get") {
        // Builds a minimal version file holding only Program_Version and Primary_Download_URL. The
        // default address is the one the expected output lines compare against.
        return "<?xml version=\"1.0\"?><XML_DIZ_INFO><Program_Info><Program_Version>" + version +
               "</Program_Version></Program_Info><Web_Info><Download_URLs><Primary_Download_URL>" +
               address + "</Primary_Download_URL></Download_URLs></Web_Info></XML_DIZ_INFO>";
    }
    /// The program's own FileVersion, read from the file with the library's reader.
    static std::string ownVersion() {
        // Expectations follow the built binary's own FileVersion rather than a fixed number.
        TFileVersionInfo info;
        info.setFilename(test::program("sonomorph-cli"));
        return info.fileVersion();
    }
    /// A version one step from the program's own in its last part (`step` -1, 0 or 1);
    /// the program's last part is 0, so older takes one off the third part.
    static std::string shifted(int step) {
        const std::string own = ownVersion();
        const size_t dot = own.rfind('.');
        if (step >= 0)
            return own.substr(0, dot + 1) + std::to_string(std::stoi(own.substr(dot + 1)) + step);
        return "0.0.0.0";
    }
};

TEST_F(UpdateCheckCommand, NewerEqualAndOlderVersionsGiveTheirExitCodesAndTexts) {
    const std::string own = ownVersion();
    // shifted relies on this shape: four numeric parts with a last part of 0, so substr and stoi
    // on the last part always find a number.
    ASSERT_THAT(own, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\\.0"));
    struct Case {
        std::string offered;
        int exitCode;
        std::string message;
    };
    // A newer offer exits with 10 and writes nothing to stderr. An equal or older offer exits with
    // 0 and prints the "latest version" message. Stdout always carries the current, offered and
    // address lines.
    const Case cases[] = {
        {shifted(1), 10, ""},
        {"999.0.0.0", 10, ""},
        {own, 0, "You already have the latest version " + own + " of this program\n"},
        {shifted(-1), 0, "You already have the latest version " + own + " of this program\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        // Each iteration serves its case's file at the same path before running the check.
        server_.serve("/sonomorph/sonomorph.xml", {200, pad(c.offered)});
        const auto r = cli({"update-check", "--url", server_.url("/sonomorph/sonomorph.xml")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "current=" + own + "\noffered=" + c.offered +
                             "\naddress=https://example.org/get\n");
        EXPECT_EQ(r.err, c.message);
    }
    // Only the last request is checked, and it must carry the user agent "Check updates".
    EXPECT_EQ(server_.requests().back().userAgent, "Check updates");
}

TEST_F(UpdateCheckCommand, TheAddressComesFromTheUpdateUrlSetting) {
    server_.serve("/v.xml", {200, pad("999.0.0.0")});
    // The setting is stored in the profile under dir_, so the following run finds the address
    // without --url.
    ASSERT_EQ(cli({"settings", "set", "updateurl", server_.url("/v.xml")}).exitCode, 0);
    const auto r = cli({"update-check"});
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr("offered=999.0.0.0\n"));
}

TEST_F(UpdateCheckCommand, WithoutAnUpdateServerNothingIsFetchedAndTheRunSucceeds) {
    // A fresh profile has no server; a stored address cleared again, or an empty --url, is
    // the same. None of them reaches the network.
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"fresh profile", {}, {"update-check"}},
        {"cleared setting", {"settings", "set", "updateurl", ""}, {"update-check"}},
        {"empty --url", {}, {"update-check", "--url", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For a case with a setup step, a real address is stored first and the setup then
        // overwrites it. This makes "cleared setting" test an address removed after being set. The
        // cases share one profile and run in order.
        if (!c.before.empty()) {
            ASSERT_EQ(cli({"settings", "set", "updateurl", server_.url("/v.xml")}).exitCode, 0);
            ASSERT_EQ(cli(c.before).exitCode, 0);
        }
        const auto r = cli(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "No update server configured.\n");
        EXPECT_EQ(r.err, "");
    }
    // Across all three cases the server received no request at all.
    EXPECT_TRUE(server_.requests().empty());
    // A stored address is still used: only the default changed.
    server_.serve("/v.xml", {200, pad("999.0.0.0")});
    ASSERT_EQ(cli({"settings", "set", "updateurl", server_.url("/v.xml")}).exitCode, 0);
    // Exit 10 shows the restored stored address is fetched again.
    EXPECT_EQ(cli({"update-check"}).exitCode, 10);
}

TEST_F(UpdateCheckCommand, OnlyWebAddressesArePrinted) {
    const std::string own = ownVersion();
    struct Case {
        std::string address, offered;
        int exitCode;
    };
    // The rejected forms are a non-web scheme, an empty address and a scheme with no host. With a
    // newer offer the run exits with 1; when the offer equals the own version it exits with 0. In
    // every case stdout ends after the offered line and no address line is printed.
    const Case cases[] = {
        {"javascript:alert(1)", "999.0.0.0", 1},
        {"file:///usr/bin/xterm", "999.0.0.0", 1},
        {"", "999.0.0.0", 1},
        {"https://", "999.0.0.0", 1},
        // Nothing to download: the check itself still tells the version is current.
        {"javascript:alert(1)", own, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " " + c.offered);
        server_.serve("/v.xml", {200, pad(c.offered, c.address)});
        const auto r = cli({"update-check", "--url", server_.url("/v.xml")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, "current=" + own + "\noffered=" + c.offered + "\n");
        EXPECT_THAT(r.err,
                    ::testing::StartsWith("The download address is invalid:\n" + c.address + "\n"));
    }
    // The scheme is matched without regard to case, and the address is printed exactly as the file
    // gives it.
    server_.serve("/v.xml", {200, pad("999.0.0.0", "HTTP://Example.org/get")});
    const auto r = cli({"update-check", "--url", server_.url("/v.xml")});
    EXPECT_EQ(r.exitCode, 10) << r.err;
    EXPECT_THAT(r.out, ::testing::EndsWith("\naddress=HTTP://Example.org/get\n"));
}

TEST_F(UpdateCheckCommand, FailedDownloadsGiveTheWarningAndExitOne) {
    const std::string body = pad("999.0.0.0");
    const std::string address = server_.url("/v.xml");
    const std::string warning =
        "Couldn't download file version information from:\n" + address + " !\n";
    struct Case {
        std::string name;
        HttpResponse response;
    };
    // "short body" declares 100 bytes more than it sends, so the transfer ends early. In every
    // case the run exits with 1, prints nothing to stdout and writes exactly the one warning.
    const Case cases[] = {
        {"no content length", {200, body, false}},
        {"short body", {200, body, true, body.size() + 100}},
        {"server error", {500, body}},
        {"not a version file", {200, "<html><body>Welcome</body></html>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.serve("/v.xml", c.response);
        const auto r = cli({"update-check", "--url", address});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, warning);
    }

    std::string closed;
    {
        // The server lives only inside this block, so once it is destroyed its URL names a port
        // nobody listens on.
        test::HttpServer gone;
        closed = gone.url("/v.xml");
    }
    const auto r = cli({"update-check", "--url", closed});
    EXPECT_EQ(r.exitCode, 1);
    // One failure, one message.
    EXPECT_EQ(r.err, "Couldn't download file version information from:\n" + closed + " !\n");
    // --url without a value is a usage error with exit 2, distinct from exit 1 for a failed fetch.
    EXPECT_EQ(cli({"update-check", "--url"}).exitCode, 2);
    EXPECT_EQ(cli({"update-check", "--url", "file:///etc/hostname"}).exitCode, 1);
}

TEST_F(UpdateCheckCommand, AMissingOrBrokenUpdatePluginFailsLikeAMissingComponent) {
    server_.serve("/v.xml", {200, pad("999.0.0.0")});
    // A file with the plug-in's name but plain text content, so loading it fails.
    const std::string notElf = dir_.file("libsonomorph-update.so");
    test::writeFile(notElf, "not a shared object");
    struct Case {
        std::string name;
        std::string plugin;
        std::string error;
    };
    const Case cases[] = {
        {"missing", dir_.file("absent/libsonomorph-update.so"),
         "Component not found: libsonomorph-update.so\n"},
        {"not a shared object", notElf, "Component cannot be loaded: "},
        // Loads, but exports no update table.
        {"another plug-in", test::program("../lib/libsonomorph-ffmpeg.so"),
         "Component of another version: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable overrides which plug-in file the program loads.
        const auto r = cli({"update-check", "--url", server_.url("/v.xml")},
                           {"SONOMORPH_UPDATE_MODULE=" + c.plugin});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, ::testing::StartsWith(c.error));
    }
    // Each plug-in failure is reported before any request is made.
    EXPECT_TRUE(server_.requests().empty());
    // The same command with the plug-in in place reaches the server.
    EXPECT_EQ(cli({"update-check", "--url", server_.url("/v.xml")}).exitCode, 10);
    // Only the final run reached the server, with exactly one request.
    EXPECT_EQ(server_.requests().size(), 1u);
}

// A copy of the program with no decoder component beside it, so that converting an AAC
// file asks for the component, from a server of the test's own.
class InstallOnDemandCommand : public ::testing::Test {
  protected:
    // The program is copied into home_/bin with nothing beside it. ffmpeg then writes a
    // half-second AAC tone to serve as the input that needs the decoder component.
    void SetUp() override {
        fs::create_directories(home_.file("bin"));
        fs::copy_file(test::program("sonomorph-cli"), binary_);
        ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=0.5", "-c:a", "aac", m4a_})
                      .exitCode,
                  0);
    }
    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + home_.file("config"), "XDG_DATA_HOME=" + home_.file("data"),
                "HOME=" + home_.path().string(), "no_proxy=*", "NO_PROXY=*"};
    }
    // The settings store of the copy names the test's server for components.
    void serveComponents(const std::vector<std::string>& env) {
        // With componentsurl set to /c/, the decoder archive is requested as /c/aacdecoder.tar.gz,
        // the path the tests serve.
        ASSERT_EQ(test::run({binary_, "settings", "set", "componentsurl", server_.url("/c/")}, env)
                      .exitCode,
                  0);
    }

    test::TempDir home_;
    test::HttpServer server_;
    // Members are initialized in declaration order, and home_ is declared before these two, whose
    // initializers call home_.file.
    const std::string binary_ = home_.file("bin/sonomorph-cli");
    const std::string m4a_ = home_.file("tone.m4a");
};

TEST_F(InstallOnDemandCommand, WithoutTheUpdatePluginNothingIsDownloadedAndTheRunFails) {
    server_.serve("/c/aacdecoder.tar.gz", {200, test::noise(300000)});
    auto env = environment();
    // The update plug-in path points at a file that does not exist. The conversion must then fail
    // with that reason, fetch nothing and write no output.
    env.push_back("SONOMORPH_UPDATE_MODULE=" + home_.file("absent/libsonomorph-update.so"));
    serveComponents(env);
    const auto r = test::run({binary_, "convert", "-f", "wav", "-o", home_.file("out"), m4a_}, env);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.err,
                ::testing::HasSubstr("not installed: Component not found: libsonomorph-update.so"));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(home_.file("out/tone.wav")));
}

// The server stops sending halfway through the download.
TEST_F(InstallOnDemandCommand, TheFirstCtrlCCancelsTheDownloadAndLeavesNoPartialFile) {
    server_.serve("/c/aacdecoder.tar.gz", {200, test::noise(300000), true, std::nullopt, 4096});
    const std::string data = home_.file("data");
    serveComponents(environment());

    // The started program inherits this process's environment, set for it alone.
    std::vector<std::pair<std::string, std::optional<std::string>>> previous;
    // The copy finds the update plug-in through the variable.
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"XDG_DATA_HOME", data},
          {"no_proxy", "*"},
          {"NO_PROXY", "*"},
          {"SONOMORPH_UPDATE_MODULE", test::program("../lib/libsonomorph-update.so")}}) {
        // Saves each old value, or nullopt when the variable is unset, so it can be restored once
        // the child has started.
        const char* old = std::getenv(name.c_str());
        previous.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The child is started while the variables are set and inherits them.
    test::CliProcess convert(home_, {"convert", "-f", "wav", "-o", home_.file("out"), m4a_},
                             std::string(), "", binary_);
    // Restores the environment right after the start. Variables that did not exist before are
    // removed rather than set to an empty value.
    for (const auto& [name, old] : previous) {
        if (old) {
            ::setenv(name.c_str(), old->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // Waits until the server reports that the transfer has stalled, so the interrupt arrives
    // mid-download.
    ASSERT_TRUE(server_.waitForStall());
    // The download file is there while the transfer hangs.
    EXPECT_THAT(test::namesBelow(data + "/brindlecap"),
                ::testing::Contains(::testing::StartsWith("aacdecoder.tar.gz.")));
    convert.interrupt();
    const int exitCode = convert.wait();
    // A single interrupt must end the run with an error of the program's own. Exit 128 + SIGINT
    // would mean the signal killed the process.
    EXPECT_NE(exitCode, 128 + SIGINT) << "one Ctrl-C does not kill the program";
    EXPECT_NE(exitCode, 0);
    EXPECT_THAT(convert.err(), ::testing::HasSubstr("not installed: cancelled"));
    // Only the two brindlecap directories may remain. The temporary aacdecoder.tar.gz.* file seen
    // during the stall must be gone.
    EXPECT_THAT(test::namesBelow(data),
                ::testing::IsSubsetOf({"brindlecap", "brindlecap/components"}));
    EXPECT_EQ(server_.requests().size(), 1u) << "the signature is not fetched after a cancel";
}

}  // namespace
}  // namespace sonomorph
