/*
 * Silences the codec libraries' log output by installing, once per process, a callback that passes
 * each line to FFmpeg's default printer only while an atomic flag is set.
 */
#include "media/library_log.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace sonomorph {

namespace {

std::atomic<bool> gShow{false};

void filterFfmpegLine(void* context, int level, const char* format, va_list args) {
    // Relaxed order is enough because the flag guards no other data.
    if (gShow.load(std::memory_order_relaxed))
        av_log_default_callback(context, level, format, args);
}

}  // namespace

void quietLibraryLogs() {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(&filterFfmpegLine); });
}

void showLibraryLogs(bool show) {
    gShow = show;
    quietLibraryLogs();
}

}  // namespace sonomorph
