#pragma once
// Servers that never end an answer, for either HTTP client: an endless body, a trickle
// below the low-speed limit and a steady stream that outlasts the whole-transfer limit,
// against the version file and a package, with limits sized for a test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/components.h"
#include "support/httpserver.h"
#include "update/download.h"
#include "update/packagekit.h"

namespace sonomorph::test {

/// Limits that end a stuck transfer in a second or three instead of minutes.
inline FetchLimits testLimits(std::chrono::milliseconds totalTime = std::chrono::seconds(3)) {
    FetchLimits limits;
    limits.lowSpeedBytes = 1024;
    limits.lowSpeedTime = std::chrono::seconds(1);
    limits.totalTime = totalTime;
    return limits;
}

struct NeverEndingCase {
    std::string name;
    HttpResponse response;
    /// Each case leaves only its own limit to end it; had that limit no effect, the
    /// server's own end after 60 s (or another limit) would give another outcome.
    FetchLimits limits;
    DownloadOutcome versionFile;
    InstallOutcome package;
};

/// Endless, trickling and long answers; each ends by a limit, never by the server.
inline std::vector<NeverEndingCase> neverEndingCases() {
    using namespace std::chrono_literals;
    HttpResponse announcedTooLong(200, std::string(4096, 'x'), true, uint64_t{1} << 40);
    announcedTooLong.endless = true;
    // 40 KB/s: fast enough for the low-speed rule, endless for the time limit.
    HttpResponse steady = HttpResponse::endlessBody(std::string(4096, 's'));
    steady.trickleBytes = 4096;
    steady.trickleEvery = 100ms;
    return {
        // Cut off by the size cap: too long is incomplete, where a timeout would fail.
        {"endless, no length", HttpResponse::endlessBody(std::string(65536, 'e')), testLimits(),
         DownloadOutcome::Incomplete, InstallOutcome::Incomplete},
        {"endless, a huge length announced", announcedTooLong, testLimits(),
         DownloadOutcome::Incomplete, InstallOutcome::Incomplete},
        // 20 bytes a second of a body that would take over an hour, with no time limit
        // near: only the low-speed rule fails it (the server's end would be incomplete).
        {"trickle", HttpResponse::trickle(std::string(100000, 't'), 2, 100ms), testLimits(1h),
         DownloadOutcome::ReadFailed, InstallOutcome::ReadFailed},
        {"steady stream past the time limit", steady, testLimits(), DownloadOutcome::ReadFailed,
         InstallOutcome::ReadFailed},
    };
}

/// Every name below `folder`, recursively.
inline std::vector<std::string> namesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored)) return names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
    return names;
}

/// Runs every case through `fetcher`: the version file, then a package downloaded into
/// `dataFolder` (XDG_DATA_HOME), registered in `storeFile` if it ever were.
inline void expectNeverEndingAnswersEnd(TFetcher& fetcher, HttpServer& server,
                                        const std::string& dataFolder,
                                        const std::string& storeFile) {
    const TestKeyPair key;
    for (const auto& c : neverEndingCases()) {
        SCOPED_TRACE(c.name);
        server.serve("/v.xml", c.response);
        std::string stream;
        EXPECT_EQ(downloadFile(fetcher, server.url("/v.xml"), stream, 1 << 20, c.limits),
                  c.versionFile);
        EXPECT_LE(stream.size(), size_t{1} << 20);

        server.serve("/downloads/aacdecoder.tar.gz", c.response);
        server.serve("/downloads/aacdecoder.tar.gz.sig", {200, std::string(64, 's')});
        FetchLimits limits = c.limits;
        limits.maxBytes = 4 << 20;
        PackageRequest request{componentAddress(server.url("/downloads"), kAACDecoderComponent),
                               kAACDecoderComponent, key.publicKeyBase64(), storeFile, limits};
        const std::atomic<bool> carryOn{true};
        const InstallResult result = downloadAndInstall(fetcher, request, nullptr, carryOn);
        EXPECT_EQ(result.outcome, c.package) << result.error;
        // No partial download is left, and nothing was registered.
        EXPECT_THAT(namesBelow(dataFolder),
                    ::testing::IsSubsetOf({"brindlecap", "brindlecap/components"}));
        EXPECT_EQ(componentPath(kAACDecoderComponent, storeFile), std::nullopt);
    }
}

}  // namespace sonomorph::test
