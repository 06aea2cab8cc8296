/*
 * Implements two waiting primitives, each on its own mutex and condition variable. TEvent keeps a
 * signalled flag that set() raises and that wait() or waitFor() consume when the event is
 * auto-reset. TPauseGate keeps a paused flag and a count of held threads. Each flag changes under
 * the lock, and the notify comes after the lock is released.
 */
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
    // The flag is cleared under the same lock that saw it set, so one waiter takes each signal of
    // an auto-reset event.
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

void TPauseGate::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void TPauseGate::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    cv_.notify_all();
}

bool TPauseGate::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void TPauseGate::wait(const std::atomic<bool>& stopped) {
    std::unique_lock lock(mutex_);
    if (!paused_) return;
    ++waiting_;
    // The predicate looks at `stopped` only when the thread is woken, so setting the stop flag
    // alone does not release a held thread.
    cv_.wait(lock, [&] { return !paused_ || stopped; });
    --waiting_;
}

void TPauseGate::wake() {
    // Taking the lock orders the flag the caller set before any waiter's next look.
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
}

int TPauseGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace sonomorph
