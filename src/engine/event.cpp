#include "engine/event.h"

namespace sonomorph {

void TEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    // An auto-reset event releases a single waiter; the others keep waiting.
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TEvent::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

void TEvent::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
    if (!manualReset_) signalled_ = false;
}

bool TEvent::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    if (!manualReset_) signalled_ = false;
    return true;
}

bool TEvent::isSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

}  // namespace sonomorph
