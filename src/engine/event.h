#pragma once
// A Windows-style event on a condition variable: auto-reset events release one waiter
// and clear themselves, manual-reset events stay signalled until Reset.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sonomorph {

/// Thread-safe; every method may be called from any thread.
class TEvent {
  public:
    TEvent(bool manualReset, bool initialState)
        : manualReset_(manualReset), signalled_(initialState) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void set();
    void reset();
    /// Waits without a time limit.
    void wait();
    /// False when the time ran out before the event was signalled.
    bool waitFor(std::chrono::milliseconds timeout);
    /// Whether the event is signalled now (a manual-reset event is not changed by it).
    bool isSet() const;

  private:
    const bool manualReset_;
    bool signalled_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
};

/// Holds the threads of a paused batch at the points where they may wait: before taking
/// an entry and between two blocks of one. Thread-safe.
class TPauseGate {
  public:
    void pause();
    void resume();
    bool paused() const;
    /// Returns at once unless paused; else waits until resume() or until `stopped` is set
    /// and wake() called.
    void wait(const std::atomic<bool>& stopped);
    /// Lets the waiters look at their stop flag again.
    void wake();
    /// Threads held at the gate now.
    int waiting() const;

  private:
    bool paused_ = false;
    int waiting_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace sonomorph
