/*
 * Downloads update files through a TFetcher. downloadFile collects a small bounded body into
 * memory, and processVersionInfo turns it into a version decision. downloadAndInstall streams a
 * package to a temporary file, fetches its signature from the same address plus ".sig" and hands
 * both to installPackage. LowSpeedWatch checks transfer speed over a sliding window. The install
 * steps run in a fixed order, and each failing check returns an InstallResult with an outcome and
 * a message.
 */
#include "update/download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "update/package.h"
#include "update/pad_file.h"
#include "update/update_module.h"

namespace sonomorph {

namespace {

/// A file made for one download, removed when it goes out of scope.
class DownloadFileGuard {
  public:
    // Folder creation errors are ignored; if the folder is still missing, mkostemp fails and
    // open() reports it. The name is kept only on success, so the destructor never unlinks a file
    // that was not made.
    DownloadFileGuard(const std::string& folder, std::string_view prefix) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::string pattern = folder + "/" + std::string(prefix) + ".XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) name_ = std::move(pattern);
    }
    // The file is removed whenever the guard leaves scope, installed or not, so anything that
    // reads it must do so while the guard lives.
    ~DownloadFileGuard() {
        close();
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    DownloadFileGuard(const DownloadFileGuard&) = delete;
    DownloadFileGuard& operator=(const DownloadFileGuard&) = delete;

    bool open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            // A zero-byte write counts as failure so the loop cannot spin.
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // A second call does nothing and returns true, so the destructor can close again after
    // downloadAndInstall already has.
    bool close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

  private:
    int fd_ = -1;
    std::string name_;
};

/// A safe file-name prefix from the address's last part, else the package's name.
std::string localName(const std::string& address, std::string_view fallback) {
    std::string_view last(address);
    last = last.substr(0, last.find_first_of("?#"));
    last = last.substr(last.rfind('/') == std::string_view::npos ? 0 : last.rfind('/') + 1);
    // A leading dot, more than 100 bytes or any byte outside letters, digits, '.', '_' and '-'
    // also selects the fallback.
    const bool usable = !last.empty() && last.size() <= 100 && last.front() != '.' &&
                        last.find_first_not_of(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                            "0123456789._-") == std::string_view::npos;
    return std::string(usable ? last : fallback);
}

}  // namespace

FetchLimits versionFileLimits() {
    FetchLimits limits;
    // 1 MiB and two minutes; the other limits keep their defaults.
    limits.maxBytes = 1 << 20;
    limits.totalTime = std::chrono::minutes(2);
    return limits;
}

FetchLimits packageLimits() {
    FetchLimits limits;
    limits.maxBytes = kMaxPackageBytes;
    return limits;
}

LowSpeedWatch::LowSpeedWatch(const FetchLimits& limits, Clock::time_point start)
    : bytes_(limits.lowSpeedBytes), window_(limits.lowSpeedTime) {
    // A starting sample at zero bytes lets the first window be measured from the start of the
    // transfer.
    samples_.emplace_back(start, 0);
}

bool LowSpeedWatch::tooSlow(uint64_t received, Clock::time_point now) {
    // A zero byte rate or a non-positive window turns the watch off.
    if (bytes_ == 0 || window_.count() <= 0) return false;
    samples_.emplace_back(now, received);
    while (samples_.size() >= 2 && samples_[1].first <= now - window_) samples_.pop_front();
    const auto [then, before] = samples_.front();
    const auto span = std::chrono::duration<double>(now - then).count();
    if (now - then < window_) return false;  // not watched for a whole window yet
    return static_cast<double>(received - before) < static_cast<double>(bytes_) * span;
}

DownloadOutcome downloadFile(TFetcher& fetcher, const std::string& address, std::string& stream,
                             size_t limit, const FetchLimits& limits) {
    stream.clear();
    FetchLimits capped = limits;
    // The limit is enforced twice: as the fetcher's maxBytes and in the block, which refuses a
    // chunk that would take stream past limit.
    capped.maxBytes = std::min<uint64_t>(limits.maxBytes, limit);
    const FetchResult result = fetcher.fetch(
        address, kCheckUpdatesAgent,
        [&](std::string_view bytes, std::optional<uint64_t>) {
            // stream never exceeds limit, so limit - stream.size() cannot wrap.
            if (bytes.size() > limit - stream.size()) return false;
            stream.append(bytes);
            return true;
        },
        nullptr, capped);
    if (result.readFailed) return DownloadOutcome::ReadFailed;
    return result.complete() ? DownloadOutcome::Complete : DownloadOutcome::Incomplete;
}

VersionDecision processVersionInfo(std::string_view stream, const std::string& ownVersion) {
    VersionDecision decision;
    decision.ownVersion = ownVersion;
    // With no own version there is nothing to compare, so the stream is not read and the decision
    // keeps its default kind.
    if (ownVersion.empty()) return decision;
    const PadVersionInfo info = readPadFile(stream);
    if (!info.valid) {
        decision.kind = VersionDecision::Kind::Unreadable;
        return decision;
    }
    decision.offeredVersion = info.programVersion;
    decision.address = info.primaryDownloadUrl;
    decision.kind = isNewer(info.programVersion, ownVersion) ? VersionDecision::Kind::Newer
                                                             : VersionDecision::Kind::Latest;
    return decision;
}

InstallResult downloadAndInstall(TFetcher& fetcher, const PackageRequest& request,
                                 const std::function<void(int percent)>& progress,
                                 const std::atomic<bool>& carryOn) {
    InstallResult result;
    // Without the plug-in nothing could be unpacked: say so before downloading.
    if (!updateModule()) {
        result.outcome = InstallOutcome::Unavailable;
        result.error = updateModuleError();
        return result;
    }
    DownloadFileGuard file(dataFolder(), localName(request.address, request.component.package));
    if (!file.open()) {
        result.outcome = InstallOutcome::ReadFailed;
        result.error = "cannot create the download file in " + dataFolder();
        return result;
    }
    bool writeFailed = false;
    uint64_t total = 0;
    const FetchResult package = fetcher.fetch(
        request.address, kInstallAgent,
        [&](std::string_view bytes, std::optional<uint64_t> length) {
            // A body announced larger than the package limit is refused before any byte is
            // written.
            if (length && *length > request.limits.maxBytes) return false;
            if (!file.write(bytes)) {
                writeFailed = true;
                return false;
            }
            total += bytes.size();
            if (progress && length && *length > 0)
                progress(static_cast<int>(std::min<uint64_t>(total, *length) * 100 / *length));
            // Returning the flag stops the transfer at the next chunk after a cancel, in addition
            // to the fetcher's own check of carryOn.
            return carryOn.load();
        },
        &carryOn, request.limits);
    // The descriptor is released before the checks, while the file itself stays until the guard
    // leaves scope.
    file.close();
    // The checks run in this order: read and write failures, an oversized package, cancellation,
    // then completeness, so a cancelled or oversized body is not reported as merely incomplete.
    if (package.readFailed || writeFailed) {
        result.outcome = InstallOutcome::ReadFailed;
        result.error = writeFailed        ? "cannot write the download file"
                       : package.timedOut ? "the download was too slow or took too long"
                                          : "the download broke off";
        return result;
    }
    if (package.tooLarge) {
        result.outcome = InstallOutcome::Incomplete;
        result.error =
            "the package is larger than " + std::to_string(request.limits.maxBytes) + " bytes";
        return result;
    }
    if (!carryOn.load()) {
        result.outcome = InstallOutcome::Cancelled;
        result.error = "cancelled";
        return result;
    }
    if (!package.complete()) {
        result.outcome = InstallOutcome::Incomplete;
        result.error = "the package did not arrive whole";
        return result;
    }

    std::string signature;
    FetchLimits signatureLimits = request.limits;
    // The signature body is capped at 1024 bytes, both by the fetch limits and by the block.
    signatureLimits.maxBytes = 1024;
    const FetchResult signatureFetch = fetcher.fetch(
        request.address + ".sig", kInstallAgent,
        [&](std::string_view bytes, std::optional<uint64_t>) {
            if (bytes.size() > 1024 - signature.size()) return false;
            signature.append(bytes);
            return carryOn.load();
        },
        &carryOn, signatureLimits);
    if (signatureFetch.readFailed) {
        result.outcome = InstallOutcome::ReadFailed;
        result.error = "the signature download broke off";
        return result;
    }
    if (!signatureFetch.complete()) {
        // An incomplete signature after carryOn was cleared is reported as a cancel, not as a
        // short download.
        result.outcome = carryOn.load() ? InstallOutcome::Incomplete : InstallOutcome::Cancelled;
        result.error = "the signature did not arrive whole";
        return result;
    }
    // The package file still exists here, since the guard unlinks it only when the function
    // returns.
    if (!installPackage(request.component, file.name(), signature, request.publicKey,
                        request.storeFile, result.error)) {
        result.outcome = InstallOutcome::Refused;
        return result;
    }
    result.outcome = InstallOutcome::Installed;
    return result;
}

}  // namespace sonomorph
