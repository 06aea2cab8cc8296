#include "formats/ffmpeg_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace sonomorph {

namespace {

constexpr const char* kFileName = "libsonomorph-ffmpeg.so";

struct ModuleState {
    std::mutex lock;
    bool tried = false;  // guarded by lock
    std::string error;   // guarded by lock
    std::atomic<const FFmpegModule*> table{nullptr};
    std::atomic<bool> showLogs{false};
};

ModuleState& state() {
    static ModuleState instance;
    return instance;
}

std::filesystem::path executableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// SONOMORPH_FFMPEG_MODULE names the file outright (tests point it elsewhere); otherwise
// the installed place relative to the program, then the build tree's library folder.
std::vector<std::filesystem::path> candidates() {
    if (const char* named = std::getenv("SONOMORPH_FFMPEG_MODULE"); named && *named) return {named};
    const auto folder = executableFolder();
    if (folder.empty()) return {};
    return {folder / SONOMORPH_MODULE_RELDIR / kFileName, folder / ".." / "lib" / kFileName};
}

std::filesystem::path findModule() {
    for (const auto& path : candidates())
        if (::access(path.c_str(), R_OK) == 0) return path;
    return {};
}

std::string load(const FFmpegModule*& out) {
    const auto path = findModule();
    if (path.empty()) return "Component not found: " + std::string(kFileName);
    // Never unloaded: readers and writers it made may live until the process ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return "Component cannot be loaded: " + std::string(why ? why : path.string());
    }
    using Entry = const FFmpegModule* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kFFmpegModuleEntry));
    const FFmpegModule* table = entry ? entry() : nullptr;
    if (!table || table->abi != kFFmpegModuleAbi)
        return "Component of another version: " + path.string();
    out = table;
    return {};
}

}  // namespace

const FFmpegModule* ffmpegModule() {
    ModuleState& s = state();
    if (const FFmpegModule* table = s.table.load(std::memory_order_acquire)) return table;
    const std::lock_guard lock(s.lock);
    if (!s.tried) {
        s.tried = true;
        const FFmpegModule* table = nullptr;
        s.error = load(table);
        if (table) {
            table->showLogs(s.showLogs.load());
            s.table.store(table, std::memory_order_release);
        }
    }
    return s.table.load(std::memory_order_acquire);
}

std::string ffmpegModuleError() {
    ModuleState& s = state();
    const std::lock_guard lock(s.lock);
    return s.error;
}

bool ffmpegModuleInstalled() { return !findModule().empty(); }

bool ffmpegModuleLoaded() { return state().table.load() != nullptr; }

void showFFmpegLogs(bool show) {
    ModuleState& s = state();
    const std::lock_guard lock(s.lock);
    s.showLogs = show;
    if (const FFmpegModule* table = s.table.load()) table->showLogs(show);
}

}  // namespace sonomorph
