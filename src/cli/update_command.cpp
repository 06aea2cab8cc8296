// sonomorph-cli update-check: the desktop program's update check for scripts; and the
// install-on-demand of components for every command.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "cli/commands.h"
#include "platform/components.h"
#include "platform/config.h"
#include "update/download.h"
#include "update/pad_file.h"
#include "update/update_module.h"
#include "update/version_info.h"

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

// Ctrl-C during a download: the first one cancels it (the downloaded part is removed
// on the way out) and is passed on to the handler it displaced, so a conversion that
// asked for the component stops too; without such a handler a second one quits.
std::atomic<bool> gCarryOn{true};
volatile sig_atomic_t gDownloadInterrupts = 0;
struct sigaction gDisplaced {};

void onDownloadInterrupt(int signal) {
    gCarryOn.store(false);
    gDownloadInterrupts = gDownloadInterrupts + 1;
    const bool passOn = !(gDisplaced.sa_flags & SA_SIGINFO) && gDisplaced.sa_handler != SIG_DFL &&
                        gDisplaced.sa_handler != SIG_IGN;
    if (passOn) {
        gDisplaced.sa_handler(signal);
    } else if (gDownloadInterrupts >= 2 && gDisplaced.sa_handler != SIG_IGN) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    } else {
        static constexpr char kNote[] = "\nsonomorph-cli: cancelling the download\n";
        (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    }
}

/// Routes Ctrl-C to the download while it lives. Downloads run one at a time.
class InterruptCancelsDownload {
  public:
    InterruptCancelsDownload() {
        mutex().lock();
        gCarryOn.store(true);
        gDownloadInterrupts = 0;
        struct sigaction action {};
        action.sa_handler = &onDownloadInterrupt;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &gDisplaced);
    }
    ~InterruptCancelsDownload() {
        ::sigaction(SIGINT, &gDisplaced, nullptr);
        mutex().unlock();
    }
    InterruptCancelsDownload(const InterruptCancelsDownload&) = delete;
    InterruptCancelsDownload& operator=(const InterruptCancelsDownload&) = delete;
    const std::atomic<bool>& carryOn() const { return gCarryOn; }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
};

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
    // Nothing to ask: not a failure of the run.
    if (address.empty()) {
        std::printf("No update server configured.\n");
        return 0;
    }
    const std::string own = ownFileVersion();
    if (own.empty()) {
        printError("cannot read this program's own version");
        return 1;
    }
    std::string error;
    const std::unique_ptr<TFetcher> fetcher = curlFetcher(error);
    if (!fetcher) {
        printError(error);
        return 1;
    }
    std::string stream;
    const DownloadOutcome outcome = downloadFile(*fetcher, address, stream);
    const VersionDecision decision =
        outcome == DownloadOutcome::Complete ? processVersionInfo(stream, own) : VersionDecision{};
    if (outcome != DownloadOutcome::Complete ||
        decision.kind == VersionDecision::Kind::Unreadable) {
        printError(versionDownloadFailedMessage(address));
        return 1;
    }
    std::printf("current=%s\noffered=%s\n", own.c_str(), decision.offeredVersion.c_str());
    // Only a web address is shown: anything else could be run or opened by a script.
    const bool usable = isWebAddress(decision.address);
    if (usable) {
        std::printf("address=%s\n", decision.address.c_str());
    } else {
        printError(invalidDownloadAddressMessage(decision.address));
    }
    if (decision.kind == VersionDecision::Kind::Newer) return usable ? kNewerAvailable : 1;
    printError(latestVersionMessage(own));
    return 0;
}

void setUpInstallOnDemand() {
    setInstallHandler([](const std::string& address, const ComponentInfo& component) {
        TConfig config;
        loadconfig(config);
        std::string error;
        const std::unique_ptr<TFetcher> fetcher = curlFetcher(error);
        if (!fetcher) {
            std::fprintf(stderr, "sonomorph-cli: %s not installed: %s\n",
                         std::string(component.title).c_str(), error.c_str());
            return;
        }
        std::fprintf(stderr, "Downloading package: %s\n", std::string(component.title).c_str());
        const InterruptCancelsDownload interrupt;
        const InstallResult result = downloadAndInstall(
            *fetcher, {address, component, config.publickey, RegistryStore::defaultFileName()},
            nullptr, interrupt.carryOn());
        if (result.outcome == InstallOutcome::ReadFailed)
            printError(std::string(kUnableToDownloadPackage));
        if (result.outcome != InstallOutcome::Installed)
            std::fprintf(stderr, "sonomorph-cli: %s not installed: %s\n",
                         std::string(component.title).c_str(), result.error.c_str());
    });
}

}  // namespace sonomorph::cli
