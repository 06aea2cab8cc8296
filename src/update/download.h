#pragma once
// Downloads of the update check and of install-on-demand, over any HTTP client: the GUI
// fetches with its toolkit's network layer, the CLI and the tests with libcurl.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/components.h"

namespace sonomorph {

inline constexpr std::string_view kCheckUpdatesAgent = "Check updates";
inline constexpr std::string_view kInstallAgent = "Install-on-demand";

/// How much and how long one transfer may take before it is given up.
struct FetchLimits {
    /// Body bytes; a longer answer (announced or arriving) is stopped.
    uint64_t maxBytes = uint64_t{256} << 20;
    /// Fewer than lowSpeedBytes per second on average over lowSpeedTime ends the transfer.
    uint64_t lowSpeedBytes = 1024;
    std::chrono::milliseconds lowSpeedTime = std::chrono::seconds(30);
    /// The whole transfer, connecting included.
    std::chrono::milliseconds totalTime = std::chrono::hours(1);
};

/// The version file: small, and expected at once.
FetchLimits versionFileLimits();
/// A component package: up to kMaxPackageBytes.
FetchLimits packageLimits();

/// The low-speed rule over a running transfer, fed with the running byte count.
class LowSpeedWatch {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LowSpeedWatch(const FetchLimits& limits, Clock::time_point start = Clock::now());
    /// True once fewer than the limit's bytes arrived during the last lowSpeedTime.
    bool tooSlow(uint64_t received, Clock::time_point now = Clock::now());

  private:
    uint64_t bytes_;
    std::chrono::milliseconds window_;
    // Byte counts at earlier moments, oldest first; the first is at or before the window.
    std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

/// What one GET brought.
struct FetchResult {
    /// The connection could not be made or broke with an error (not a short body).
    bool readFailed = false;
    /// HTTP status of the final answer; 0 when none arrived.
    int status = 0;
    /// The announced Content-Length, if any.
    std::optional<uint64_t> contentLength;
    /// Body bytes handed to the block callback.
    uint64_t received = 0;
    /// The block callback asked to stop.
    bool stopped = false;
    /// Given up by a limit: the answer was too long (stopped too) or too slow (read failed).
    bool tooLarge = false;
    bool timedOut = false;

    /// A successful answer whose announced length arrived in full.
    bool complete() const {
        return !readFailed && !stopped && status >= 200 && status < 300 && contentLength &&
               *contentLength == received;
    }
};

/// One HTTP client. Blocks the calling thread for the whole transfer.
class TFetcher {
  public:
    /// Receives the body in order with the announced length; false stops the transfer.
    using Block =
        std::function<bool(std::string_view bytes, std::optional<uint64_t> contentLength)>;

    virtual ~TFetcher() = default;
    /// GETs an http or https `address` (any other is a read failure) from the server,
    /// never a cache, with the system's proxy settings, following redirects to http or
    /// https. The body of an answer other than 2xx is not delivered. Clearing
    /// `*carryOn` (when given) stops the transfer soon, even while no data arrives.
    /// `limits` end a transfer that is too long or too slow.
    virtual FetchResult fetch(const std::string& address, std::string_view userAgent,
                              const Block& block, const std::atomic<bool>* carryOn = nullptr,
                              const FetchLimits& limits = FetchLimits()) = 0;
};

enum class DownloadOutcome { Complete, Incomplete, ReadFailed };

/// The version file into `stream`: complete only when a length was announced and
/// exactly that many bytes (at most `limit`) arrived. A transfer over `limits` is a read
/// failure when too slow, incomplete when too long.
DownloadOutcome downloadFile(TFetcher& fetcher, const std::string& address, std::string& stream,
                             size_t limit = 1 << 20,
                             const FetchLimits& limits = versionFileLimits());

/// What the update check concluded from a downloaded version file.
struct VersionDecision {
    enum class Kind {
        NoOwnVersion,  // the program's own version could not be read: nothing is shown
        Unreadable,    // the file is no version file: shown like a failed download
        Newer,         // ask newVersionQuestion; on Yes open `address` if isWebAddress
        Latest,        // show latestVersionMessage(ownVersion)
    };
    Kind kind = Kind::NoOwnVersion;
    std::string offeredVersion;
    std::string address;
    std::string ownVersion;
};

/// Reads the version file against `ownVersion` (empty: unknown).
VersionDecision processVersionInfo(std::string_view stream, const std::string& ownVersion);

/// One install-on-demand download.
struct PackageRequest {
    std::string address;  // the package; its signature is address + ".sig"
    ComponentInfo component;
    std::string publicKey;  // base64
    std::string storeFile;  // where the component is registered
    FetchLimits limits = packageLimits();
};

enum class InstallOutcome {
    Installed,
    ReadFailed,  // "Unable to download package."
    Incomplete,  // short body, no length announced, server error
    Cancelled,
    Refused,      // bad signature or an archive that may not be unpacked
    Unavailable,  // the update plug-in cannot be loaded: nothing was downloaded
};

struct InstallResult {
    InstallOutcome outcome = InstallOutcome::Incomplete;
    std::string error;  // why, for logs and tests
};

/// Downloads the package into a new file in dataFolder(), then its signature; checks,
/// unpacks and registers it when both arrived whole. The downloaded file is removed in
/// every case. `progress` gets the percentage after each block; clearing `carryOn`
/// stops the download after the current block. Any thread.
InstallResult downloadAndInstall(TFetcher& fetcher, const PackageRequest& request,
                                 const std::function<void(int percent)>& progress,
                                 const std::atomic<bool>& carryOn);

}  // namespace sonomorph
