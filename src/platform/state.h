#pragma once
// Process-wide records, reached through one place so that several jobs could later
// each get a state of their own.

#include <atomic>
#include <string>

#include "platform/config.h"

namespace sonomorph {

struct ProcessState {
    /// The settings record; edited on the main thread, read by the job when it starts.
    TConfig config;
    /// Common base folder of the list (with trailing "/") for the keep-structure mode.
    std::string basepath;
    std::atomic<bool> busy{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> scancancelled{false};
};

ProcessState& state();

}  // namespace sonomorph
