#include "platform/shell_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace sonomorph {

namespace {

bool isBlank(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

/// The text of a double-quoted shell word (user-dirs.dirs is sourced by sh), or the
/// bare word when it is not quoted.
std::string unquote(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (next == '"' || next == '\\' || next == '$' || next == '`') {
                out += next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

std::string configFolder() {
    // Relative values are invalid by the base-directory rules and are ignored.
    if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && dir[0] == '/') return dir;
    return homeFolder() + "/.config";
}

namespace {

std::string userDirsMusicFolder() {
    std::ifstream in(configFolder() + "/user-dirs.dirs");
    if (!in) return {};
    std::string found;
    std::string line;
    constexpr std::string_view kName = "XDG_MUSIC_DIR=";
    while (std::getline(in, line)) {
        std::string_view text = trim(line);
        if (text.substr(0, kName.size()) != kName) continue;
        const std::string quoted = unquote(trim(text.substr(kName.size())));
        const std::string_view value = trim(quoted);
        std::string path;
        if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/')) {
            path = homeFolder() + std::string(value.substr(5));
        } else if (!value.empty() && value[0] == '/') {
            path = std::string(value);
        } else {
            continue;  // not a form the file may hold; an earlier entry stands
        }
        found = std::move(path);  // the last entry wins, as when the shell sources it
    }
    std::string folder(trim(found));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::string musicFolder() {
    if (std::string folder = userDirsMusicFolder(); !folder.empty()) return folder;
    // Without an entry the desktop's usual folder counts only where it exists.
    const std::string home = homeFolder();
    if (home.empty()) return {};
    std::error_code ec;
    std::string fallback = home + (home.back() == '/' ? "Music" : "/Music");
    return std::filesystem::is_directory(fallback, ec) ? fallback : std::string();
}

std::string programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    std::string folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace sonomorph
