/*
 * Keeps temporary paths in fixed atomic slots so that a signal handler can unlink them without
 * allocating or locking. A registration claims a free slot by compare-and-swap, copies the path
 * and publishes it. createtemporary registers each candidate name before its exclusive open, and
 * the handler unlinks only published slots.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string_view>

namespace sonomorph {

namespace {

// Fixed slots, so that the signal handler never meets an allocation or a lock. A slot
// is free (0), being filled or emptied (1), or holds a path (2).
constexpr int kSlots = 64;

struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};

std::array<Slot, kSlots> gSlots;

}  // namespace

TTempRegistration::TTempRegistration(const std::string& path) { reset(path); }

TTempRegistration::~TTempRegistration() { reset(); }

void TTempRegistration::reset(const std::string& path) {
    if (slot_ >= 0) {
        // State 1 hides the slot from the handler while its path is cleared.
        gSlots[slot_].state.store(1);
        gSlots[slot_].path[0] = '\0';
        gSlots[slot_].state.store(0, std::memory_order_release);
        slot_ = -1;
    }
    // An empty path only unregisters; a path whose NUL would not fit in PATH_MAX stays
    // unregistered.
    if (path.empty() || path.size() >= PATH_MAX) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        // Only a free slot can become 1, so two threads never fill the same slot.
        if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
        // The release store pairs with the handler's acquire load, so the path is complete once
        // state 2 is seen.
        gSlots[i].state.store(2, std::memory_order_release);
        slot_ = i;
        return;
    }
}

int createtemporary(std::string& path, TTempRegistration& registration) {
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kRandom = 6;
    if (path.size() < kRandom || path.compare(path.size() - kRandom, kRandom, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = path.size() - kRandom; i < path.size(); ++i)
            path[i] = kLetters[pick(random)];
        // Registering before the open means a signal that arrives right after creation still finds
        // the name.
        registration.reset(path);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        const int error = errno;
        // This call did not create the file, so the handler must not unlink it.
        registration.reset();
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void removealltemporaries() noexcept {
    for (auto& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
    }
}

namespace {

// Restoring the default action and raising again ends the process as the signal alone would have.
void onEndingSignal(int signal) {
    removealltemporaries();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void removetemporariesonsignals() {
    struct sigaction action {};
    action.sa_handler = &onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

int registeredtemporaries() noexcept {
    int n = 0;
    for (const auto& slot : gSlots)
        if (slot.state.load() == 2) ++n;
    return n;
}

}  // namespace sonomorph
