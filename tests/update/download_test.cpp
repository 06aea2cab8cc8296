/*
 * Drives the update code against a local HTTP server through the curl fetcher. It covers
 * downloadFile's outcomes for the version file, LowSpeedWatch's low-speed rule on a fixed clock,
 * and processVersionInfo's choice between newer, latest and failure. It also covers
 * downloadAndInstall, which fetches a package and then its signature before unpacking and
 * registering it. DownloadTest gives each test an empty data folder through XDG_DATA_HOME and a
 * registry file in a temporary directory. InstallTest adds a signed package and checks that every
 * failure leaves no files and no registry entry.
 */
#include "update/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/components.h"
#include "support/httpserver.h"
#include "support/testsupport.h"
#include "update/curl_fetcher.h"
#include "update/limitcases.h"
#include "update/package.h"
#include "update/packagekit.h"
#include "update/pad_file.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;

/// Every name below `folder`, recursively.
std::vector<std::string> everything(const fs::path& folder) {
    std::vector<std::string> names;
    // With the error_code overload, a missing folder gives an empty list instead of an exception.
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
    return names;
}

/// A user with empty data and settings folders, talking only to the test's own server.
class DownloadTest : public ::testing::Test {
  protected:
    test::TempDir dir_;
    std::string data_ = dir_.file("data");
    std::string store_ = dir_.file("registry.reg");
    test::HttpServer server_;
    TCurlFetcher fetcher_;

    // XDG_DATA_HOME moves the data folder into the temporary directory. The proxy variables, which
    // curl honours, are cleared so every request goes straight to the local server.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        for (const char* proxy :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(proxy);
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
};

TEST_F(DownloadTest, TheVersionFileCountsOnlyWhenItsAnnouncedLengthArrived) {
    const std::string body =
        "<r><Program_Info><Program_Version>9.0.0.0</Program_Version></Program_Info></r>";
    struct Case {
        std::string name;
        HttpResponse response;
        DownloadOutcome outcome;
    };
    // As these cases use it, an HttpResponse is a status, a body, whether a Content-Length is
    // sent, and an announced length that may differ from the body. Only a 200 whose announced
    // length fully arrived is Complete. So an empty 200 body is Complete, while a missing or
    // overstated length is not.
    const Case cases[] = {
        {"complete", {200, body}, DownloadOutcome::Complete},
        {"no content length", {200, body, false}, DownloadOutcome::Incomplete},
        {"short body", {200, body, true, body.size() + 10}, DownloadOutcome::Incomplete},
        {"server error", {500, body}, DownloadOutcome::Incomplete},
        {"not found", {404, body}, DownloadOutcome::Incomplete},
        {"empty", {200, ""}, DownloadOutcome::Complete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.serve("/v.xml", c.response);
        // Starting from "old" shows that a complete download replaces the string rather than
        // appending to it.
        std::string stream = "old";
        EXPECT_EQ(downloadFile(fetcher_, server_.url("/v.xml"), stream), c.outcome);
        if (c.outcome == DownloadOutcome::Complete) {
            EXPECT_EQ(stream, c.response.body);
        }
    }
    // The first request's headers show that the fetcher names itself "Check updates" and asks for
    // no cached copy.
    const auto requests = server_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().userAgent, "Check updates");
    EXPECT_EQ(requests.front().cacheControl, "no-cache");
}

TEST_F(DownloadTest, NoServerOrNoWebAddressIsAReadFailure) {
    std::string stream;
    // A port that was just free: nothing listens there.
    std::string closed;
    {
        // The server is destroyed at the end of this block, so its port is left with no listener.
        test::HttpServer gone;
        closed = gone.url("/v.xml");
    }
    EXPECT_EQ(downloadFile(fetcher_, closed, stream), DownloadOutcome::ReadFailed);
    test::writeFile(dir_.file("local.xml"), std::string("<r/>"));
    EXPECT_EQ(downloadFile(fetcher_, "file://" + dir_.file("local.xml"), stream),
              DownloadOutcome::ReadFailed);
    EXPECT_EQ(downloadFile(fetcher_, "", stream), DownloadOutcome::ReadFailed);
    // A redirect to a local file is not followed.
    HttpResponse redirect{302, ""};
    server_.serve("/moved", redirect);
    // Only Complete is ruled out, since a refused redirect may end in any failure outcome.
    EXPECT_NE(downloadFile(fetcher_, server_.url("/moved"), stream), DownloadOutcome::Complete);
}

TEST_F(DownloadTest, AnOversizedVersionFileIsNotKept) {
    server_.serve("/v.xml", {200, std::string(5000, 'x')});
    std::string stream;
    // The fourth argument is the size cap: 5000 bytes against a 1000-byte cap is Incomplete, and
    // at most 1000 bytes are kept.
    EXPECT_EQ(downloadFile(fetcher_, server_.url("/v.xml"), stream, 1000),
              DownloadOutcome::Incomplete);
    EXPECT_LE(stream.size(), 1000u);
}

TEST_F(DownloadTest, EndlessTricklingAndOverlongAnswersAreCutOffByTheLimits) {
    // The shared cases end each transfer by one limit only; clientsLeftWhileStreaming shows the
    // client hung up while the server was still sending.
    test::expectNeverEndingAnswersEnd(fetcher_, server_, data_, store_);
    EXPECT_GT(server_.clientsLeftWhileStreaming(), 0);
}

TEST(LowSpeedWatchTest, AbortsOnlyAfterAWholeWindowBelowTheLimit) {
    using namespace std::chrono_literals;
    FetchLimits limits;
    limits.lowSpeedBytes = 1000;
    limits.lowSpeedTime = 10s;
    // A fixed point on the watch's own clock, so every step is an exact offset and no real time
    // passes.
    const auto t0 = LowSpeedWatch::Clock::time_point{} + 1h;
    struct Step {
        std::chrono::milliseconds at;
        uint64_t received;
        bool tooSlow;
    };
    // Each step gives the total bytes received so far and the time; the limit is 1000 bytes a
    // second over a 10 s window. With nothing received, 9999 ms still passes and 10 s is too slow.
    // Exactly 10000 bytes in 10 s passes, so the limit itself is allowed. 50000 bytes at 1 s
    // followed by nothing is caught at 11 s, a whole window after the last data. A trickle of 20
    // bytes by 10 s fails.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"nothing for a whole window", {{5s, 0, false}, {9999ms, 0, false}, {10s, 0, true}}},
        {"just at the limit", {{5s, 5000, false}, {10s, 10000, false}, {15s, 15000, false}}},
        {"fast, then stalled",
         {{1s, 50000, false}, {5s, 50000, false}, {10s, 50000, false}, {11s, 50000, true}}},
        {"slow start, then fast", {{9s, 100, false}, {10s, 20000, false}, {20s, 40000, false}}},
        {"a trickle", {{2s, 4, false}, {4s, 8, false}, {10s, 20, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LowSpeedWatch watch(limits, t0);
        for (const auto& step : c.steps)
            EXPECT_EQ(watch.tooSlow(step.received, t0 + step.at), step.tooSlow) << step.at.count();
    }
    limits.lowSpeedBytes = 0;
    LowSpeedWatch off(limits, t0);
    EXPECT_FALSE(off.tooSlow(0, t0 + 1h)) << "a zero limit watches nothing";
}

TEST(ProcessVersionInfoTest, DecidesBetweenQuestionLatestAndFailure) {
    const auto pad = [](const std::string& version) {
        return "<r><Program_Info><Program_Version>" + version +
               "</Program_Version></Program_Info><Web_Info><Download_URLs><Primary_Download_URL>"
               "https://example.org/d</Primary_Download_URL></Download_URLs></Web_Info></r>";
    };
    using Kind = VersionDecision::Kind;
    EXPECT_EQ(processVersionInfo(pad("5.0.10.0"), "5.0.9.0").kind, Kind::Newer);
    EXPECT_EQ(processVersionInfo(pad("5.0.9.0"), "5.0.9.0").kind, Kind::Latest);
    EXPECT_EQ(processVersionInfo(pad("5.0.8.0"), "5.0.9.0").kind, Kind::Latest);
    // Without a version of its own the program cannot compare, and this is reported apart from an
    // older or newer offer.
    EXPECT_EQ(processVersionInfo(pad("5.0.10.0"), "").kind, Kind::NoOwnVersion);
    // A page that is not a PAD file, such as a server's error page, is Unreadable.
    EXPECT_EQ(processVersionInfo("<html>Server error</html>", "5.0.9.0").kind, Kind::Unreadable);
    // A Newer decision carries the offered version, the Primary_Download_URL as its address and
    // the program's own version.
    const auto newer = processVersionInfo(pad("6.0.0.0"), "5.0.9.0");
    EXPECT_EQ(newer.offeredVersion, "6.0.0.0");
    EXPECT_EQ(newer.address, "https://example.org/d");
    EXPECT_EQ(newer.ownVersion, "5.0.9.0");
}

class InstallTest : public DownloadTest {
  protected:
    test::TestKeyPair key_;
    std::string package_ =
        test::makeTarGz({test::fileEntry("sonomorph-aacdec", test::standInProgram(), 0755),
                         test::fileEntry("LICENSE", test::noise(300000))});

    // The package and its detached signature are served at fixed paths; each call replaces both
    // for the next case.
    void servePackage(HttpResponse response, const std::string& signature) {
        server_.serve("/downloads/aacdecoder.tar.gz", std::move(response));
        server_.serve("/downloads/aacdecoder.tar.gz.sig", {200, signature});
    }
    PackageRequest request() const {
        return {componentAddress(server_.url("/downloads"), kAACDecoderComponent),
                kAACDecoderComponent, key_.publicKeyBase64(), store_};
    }
    /// Nothing downloaded, unpacked or registered is left.
    void expectNothingLeft() {
        // Only the empty brindlecap and components folders may remain under the data folder.
        EXPECT_THAT(everything(data_),
                    ::testing::IsSubsetOf({"brindlecap", "brindlecap/components"}));
        EXPECT_EQ(componentPath(kAACDecoderComponent, store_), std::nullopt);
    }
};

TEST_F(InstallTest, ASignedPackageIsDownloadedUnpackedAndRegistered) {
    servePackage({200, package_}, key_.sign(package_));
    // Progress percentages must rise and end at 100.
    std::vector<int> percents;
    const std::atomic<bool> carryOn{true};
    const auto result = downloadAndInstall(
        fetcher_, request(), [&](int percent) { percents.push_back(percent); }, carryOn);
    ASSERT_EQ(result.outcome, InstallOutcome::Installed) << result.error;
    const std::string program = data_ + "/brindlecap/components/AACDec/sonomorph-aacdec";
    EXPECT_EQ(componentPath(kAACDecoderComponent, store_), program);
    EXPECT_EQ(test::run({program, "-w", "x.m4a"}).out, "stand-in -w x.m4a\n");
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    // Only the unpacked folder remains: the downloaded file is gone.
    EXPECT_THAT(everything(data_ + "/brindlecap"),
                ::testing::UnorderedElementsAre("components", "components/AACDec",
                                                "components/AACDec/sonomorph-aacdec",
                                                "components/AACDec/LICENSE"));
    // The package is fetched before its signature, each exactly once, with the install client's
    // own user agent.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/downloads/aacdecoder.tar.gz");
    EXPECT_EQ(requests[0].userAgent, "Install-on-demand");
    EXPECT_EQ(requests[1].path, "/downloads/aacdecoder.tar.gz.sig");
}

TEST_F(InstallTest, BadOrIncompleteDownloadsLeaveNothingAndRegisterNothing) {
    std::string badSignature = key_.sign(package_);
    // Flipping one bit of one character spoils the signature while keeping its length.
    badSignature[5] ^= 1;
    struct Case {
        std::string name;
        HttpResponse response;
        std::string signature;
        InstallOutcome outcome;
    };
    // A signature that arrives but does not match, including an empty one, is Refused. A download
    // that fails or falls short of its announced length is Incomplete.
    const Case cases[] = {
        {"bad signature", {200, package_}, badSignature, InstallOutcome::Refused},
        {"signed by another key",
         {200, package_},
         test::TestKeyPair().sign(package_),
         InstallOutcome::Refused},
        {"truncated body",
         {200, package_.substr(0, package_.size() / 2), true, package_.size()},
         key_.sign(package_),
         InstallOutcome::Incomplete},
        {"no content length",
         {200, package_, false},
         key_.sign(package_),
         InstallOutcome::Incomplete},
        {"server error", {500, package_}, key_.sign(package_), InstallOutcome::Incomplete},
        {"signature missing", {200, package_}, "", InstallOutcome::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        servePackage(c.response, c.signature);
        const std::atomic<bool> carryOn{true};
        const auto result = downloadAndInstall(fetcher_, request(), nullptr, carryOn);
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        // Every failure, whatever its kind, leaves no download, no unpacked folder and no registry
        // entry.
        expectNothingLeft();
    }
    server_.serve("/downloads/aacdecoder.tar.gz", {200, package_});
    // A 404 for the signature is a failed download, so the outcome is Incomplete rather than
    // Refused.
    server_.serve("/downloads/aacdecoder.tar.gz.sig", {404, ""});
    const std::atomic<bool> carryOn{true};
    EXPECT_EQ(downloadAndInstall(fetcher_, request(), nullptr, carryOn).outcome,
              InstallOutcome::Incomplete);
    expectNothingLeft();
}

TEST_F(InstallTest, CancelHalfwayLeavesNoFileBehind) {
    // The extra field makes the server send half the package and then hang, so the client sits
    // mid-transfer until it is cancelled.
    servePackage({200, package_, true, std::nullopt, package_.size() / 2}, key_.sign(package_));
    std::atomic<bool> carryOn{true};
    // The canceller waits for the stall, checks that the partial download file exists under
    // brindlecap, then clears carryOn. It clears carryOn even when no stall was seen, so the
    // install is still told to stop.
    std::thread canceller([&] {
        if (server_.waitForStall()) {
            // The download file exists while the transfer hangs halfway.
            EXPECT_THAT(everything(data_ + "/brindlecap"),
                        ::testing::Contains(::testing::StartsWith("aacdecoder.tar.gz.")));
        }
        carryOn = false;
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = downloadAndInstall(fetcher_, request(), nullptr, carryOn);
    canceller.join();
    EXPECT_EQ(result.outcome, InstallOutcome::Cancelled) << result.error;
    // The cancel must end the hanging transfer in under 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    expectNothingLeft();
    EXPECT_EQ(server_.requests().size(), 1u) << "the signature is not fetched after a cancel";
}

}  // namespace
}  // namespace sonomorph
