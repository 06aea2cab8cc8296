#pragma once
// Code that needs large libraries lives in plug-ins of ours, shared objects loaded the
// first time they are needed, so that the commands which never use those libraries do
// not pay for loading them. Each plug-in exports one function returning a table of
// factories whose first member is the ABI number of the build that made it.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace sonomorph {

/// Where one plug-in's file is and what it exports.
struct PluginFile {
    /// The file name, as installed and as built.
    const char* fileName;
    /// An environment variable naming the file outright (tests point it elsewhere).
    const char* overrideVariable;
    /// The exported function returning the table.
    const char* entry;
};

/// The file the program would load: the override when set, else the installed place
/// relative to the program, else the build tree's library folder; empty when none is
/// readable.
std::filesystem::path findPlugin(const PluginFile& file);

/// Opens the plug-in (never closed: what it made may live until the process ends) and
/// returns its table when the table's ABI number is `abi`. Otherwise null, and `error`
/// says why as a user reads it, like a missing component.
const void* openPlugin(const PluginFile& file, int abi, std::string& error);

/// One plug-in, loaded on the first get(). Any thread.
template <class Table>
class Plugin {
    static_assert(std::is_standard_layout_v<Table> && offsetof(Table, abi) == 0 &&
                      std::is_same_v<decltype(Table::abi), int>,
                  "a plug-in's table starts with its int ABI number");

  public:
    Plugin(PluginFile file, int abi) : file_(file), abi_(abi) {}

    /// The table; null when the plug-in cannot be loaded (then error() says why). Only
    /// the first call tries; `onLoad` then runs before any other thread sees the table.
    template <class OnLoad>
    const Table* get(OnLoad&& onLoad) {
        if (const Table* table = table_.load(std::memory_order_acquire)) return table;
        const std::lock_guard guard(lock_);
        if (!tried_) {
            tried_ = true;
            if (const auto* table = static_cast<const Table*>(openPlugin(file_, abi_, error_))) {
                onLoad(*table);
                table_.store(table, std::memory_order_release);
            }
        }
        return table_.load(std::memory_order_acquire);
    }
    const Table* get() {
        return get([](const Table&) {});
    }

    /// Why the plug-in could not be loaded; empty when it was or has not been tried.
    std::string error() const {
        const std::lock_guard guard(lock_);
        return error_;
    }

    /// Whether the file is where the program looks for it, without loading it.
    bool installed() const { return !findPlugin(file_).empty(); }

    /// Whether it has been loaded in this process.
    bool loaded() const { return table_.load(std::memory_order_acquire) != nullptr; }

    /// Runs `f` with the table (null while not loaded) with no load under way.
    template <class F>
    void withTable(F&& f) {
        const std::lock_guard guard(lock_);
        f(table_.load(std::memory_order_acquire));
    }

  private:
    const PluginFile file_;
    const int abi_;
    mutable std::mutex lock_;
    bool tried_ = false;  // guarded by lock_
    std::string error_;   // guarded by lock_
    std::atomic<const Table*> table_{nullptr};
};

}  // namespace sonomorph
