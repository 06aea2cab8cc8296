#pragma once
// The encoder hand-off thread: runs the writer's Write for the block the job handed
// off, so the job can decode and convert the next block meanwhile.

#include <atomic>
#include <functional>
#include <thread>

#include "engine/event.h"

namespace sonomorph {

/// Owned by the job, one per job. Body: wait for `dataready`; unless terminating run
/// the callback (errors are dropped; the callback records them itself); signal
/// `writeridle`.
class WThread {
  public:
    WThread(std::function<void()> callback, TEvent& dataready, TEvent& writeridle);
    /// Stops the thread if it still runs.
    ~WThread();
    WThread(const WThread&) = delete;
    WThread& operator=(const WThread&) = delete;

    void start();
    /// Sets the terminate request, signals `dataready` and waits for the thread's end.
    void stop();

  private:
    void execute();

    std::function<void()> callback_;
    TEvent& dataready_;
    TEvent& writeridle_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

}  // namespace sonomorph
