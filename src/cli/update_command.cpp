// sonomorph-cli update-check: the desktop program's update check for scripts; and the
// install-on-demand of components for every command.
#include <atomic>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "platform/components.h"
#include "platform/config.h"
#include "update/curlfetcher.h"
#include "update/download.h"
#include "update/gsFileVersionInfo.h"
#include "update/padfile.h"

namespace sonomorph::cli {

namespace {

constexpr int kNewerAvailable = 10;

/// The fixed texts use CR LF; a terminal wants LF.
std::string terminalText(std::string text) {
    for (size_t pos; (pos = text.find("\r\n")) != std::string::npos;) text.erase(pos, 1);
    return text;
}

void printError(const std::string& text) {
    std::fprintf(stderr, "%s\n", terminalText(text).c_str());
}

}  // namespace

int updateCheckCommand(const Args& args) {
    TConfig config;
    loadconfig(config);
    std::string address = config.updateurl;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--url" && i + 1 < args.size()) {
            address = args[++i];
        } else {
            return usageError("usage: update-check [--url ADDRESS]");
        }
    }
    const std::string own = ownFileVersion();
    if (own.empty()) {
        printError("cannot read this program's own version");
        return 1;
    }
    TCurlFetcher fetcher;
    std::string stream;
    const DownloadOutcome outcome = DownloadFile(fetcher, address, stream);
    if (outcome == DownloadOutcome::ReadFailed) printError(std::string(kUnableToDownloadFile));
    const VersionDecision decision =
        outcome == DownloadOutcome::Complete ? ProcessVersionInfo(stream, own) : VersionDecision{};
    if (outcome != DownloadOutcome::Complete ||
        decision.kind == VersionDecision::Kind::Unreadable) {
        printError(versionDownloadFailedMessage(address));
        return 1;
    }
    std::printf("current=%s\noffered=%s\naddress=%s\n", own.c_str(),
                decision.offeredVersion.c_str(), decision.address.c_str());
    if (decision.kind == VersionDecision::Kind::Newer) return kNewerAvailable;
    printError(latestVersionMessage(own));
    return 0;
}

void setUpInstallOnDemand() {
    setInstallHandler([](const std::string& address, const ComponentInfo& component) {
        TConfig config;
        loadconfig(config);
        std::fprintf(stderr, "Downloading package: %s\n", std::string(component.title).c_str());
        TCurlFetcher fetcher;
        const std::atomic<bool> carryOn{true};
        const InstallResult result = downloadAndInstall(
            fetcher, {address, component, config.publickey, RegistryStore::defaultFileName()},
            nullptr, carryOn);
        if (result.outcome == InstallOutcome::ReadFailed)
            printError(std::string(kUnableToDownloadPackage));
        if (result.outcome != InstallOutcome::Installed)
            std::fprintf(stderr, "sonomorph-cli: %s not installed: %s\n",
                         std::string(component.title).c_str(), result.error.c_str());
    });
}

}  // namespace sonomorph::cli
