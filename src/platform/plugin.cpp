/*
 * Finds and loads a plug-in shared object, then checks the table it exports. findPlugin chooses
 * the first readable candidate path, and openPlugin loads that file with dlopen, calls its entry
 * function and compares the table's leading int with the expected ABI number. Every failure
 * returns null and puts a message for the user in error.
 */
#include "platform/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace sonomorph {

namespace {

// Empty when /proc/self/exe cannot be read, and then only the override variable can name a
// plug-in.
std::filesystem::path executableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

std::vector<std::filesystem::path> candidates(const PluginFile& file) {
    // A set, non-empty override is the only candidate, so no other place is tried.
    if (const char* named = std::getenv(file.overrideVariable); named && *named) return {named};
    const auto folder = executableFolder();
    if (folder.empty()) return {};
    // Installed, then the build tree, where programs and tests sit one folder below lib/.
    return {folder / SONOMORPH_MODULE_RELDIR / file.fileName,
            folder / ".." / "lib" / file.fileName};
}

}  // namespace

std::filesystem::path findPlugin(const PluginFile& file) {
    for (const auto& path : candidates(file))
        if (::access(path.c_str(), R_OK) == 0) return path;
    return {};
}

const void* openPlugin(const PluginFile& file, int abi, std::string& error) {
    const auto path = findPlugin(file);
    if (path.empty()) {
        error = "Component not found: " + std::string(file.fileName);
        return nullptr;
    }
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here and not at a later
    // call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = "Component cannot be loaded: " + std::string(why ? why : path.string());
        return nullptr;
    }
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, file.entry));
    // A missing entry function leaves the table null, which is reported as another version.
    const void* table = entry ? entry() : nullptr;
    // Every table starts with its ABI number.
    if (!table || *static_cast<const int*>(table) != abi) {
        error = "Component of another version: " + path.string();
        return nullptr;
    }
    error.clear();
    return table;
}

}  // namespace sonomorph
