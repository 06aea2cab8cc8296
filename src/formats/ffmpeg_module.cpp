/*
 * Holds the FFmpeg plug-in in one process-wide state, built on first use. It also remembers
 * whether library logs should show, so a choice made before loading still reaches the table
 * through the callback given to get.
 */
#include "formats/ffmpeg_module.h"

#include "platform/plugin.h"

namespace sonomorph {

namespace {

struct ModuleState {
    Plugin<FFmpegModule> plugin{
        {"libsonomorph-ffmpeg.so", "SONOMORPH_FFMPEG_MODULE", kFFmpegModuleEntry},
        kFFmpegModuleAbi};
    bool showLogs = false;  // guarded by the plug-in's lock
};

ModuleState& state() {
    // A function-local static is built on the first call, and that construction is thread-safe.
    static ModuleState instance;
    return instance;
}

}  // namespace

const FFmpegModule* ffmpegModule() {
    ModuleState& s = state();
    return s.plugin.get([&s](const FFmpegModule& table) { table.showLogs(s.showLogs); });
}

std::string ffmpegModuleError() { return state().plugin.error(); }

bool ffmpegModuleInstalled() { return state().plugin.installed(); }

bool ffmpegModuleLoaded() { return state().plugin.loaded(); }

void showFFmpegLogs(bool show) {
    ModuleState& s = state();
    // Writing the flag inside withTable keeps it under the plug-in's lock. A null table means the
    // plug-in is not loaded yet, and the flag alone is kept.
    s.plugin.withTable([&](const FFmpegModule* table) {
        s.showLogs = show;
        if (table) table->showLogs(show);
    });
}

}  // namespace sonomorph
