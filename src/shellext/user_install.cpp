/*
 * Installs and removes the per-user desktop integration files below a data folder. installForUser
 * quotes the program path once for Exec keys and writes every kUserFiles entry through a temporary
 * file and a rename. Desktop entries are rewritten to start that program and stamped with kMarker,
 * and the MIME cache is rebuilt afterwards. uninstallForUser removes only the files it can
 * recognise: desktop entries by the marker, the others by exact content. Both stop at the first
 * failure and list in written what was done so far.
 */
#include "shellext/user_install.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/shell_paths.h"
#include "shellext/context_menu.h"
#include "shellext/shellfiles.h"

namespace sonomorph {

namespace fs = std::filesystem;

namespace {

// Written into every desktop entry this installs, so that uninstalling removes only those.
constexpr std::string_view kMarker = "X-Sonomorph-UserInstall=true";

// desktopEntry chooses rewriting on install and marker matching on uninstall; executable chooses
// mode 0755 over 0644.
struct UserFile {
    std::string_view relativePath;
    std::string_view text;
    bool desktopEntry;
    bool executable;
};

const UserFile kUserFiles[] = {
    {"kio/servicemenus/sonomorph-convert-audio.desktop", shellfiles::kAudioServiceMenu, true, true},
    {"kio/servicemenus/sonomorph-convert-folder.desktop", shellfiles::kFolderServiceMenu, true,
     true},
    {"applications/io.github.sonomorph.Sonomorph.desktop", shellfiles::kApplicationEntry, true,
     false},
    {"icons/hicolor/scalable/apps/sonomorph.svg", shellfiles::kIcon, false, false},
    {"mime/packages/sonomorph.xml", shellfiles::kMimePackage, false, false},
};

// The entry with its Exec keys starting `program` and the marker after the group line.
std::string personalise(std::string_view entry, const std::string& execProgram) {
    // A line Exec=sonomorph %F with program "/opt/s m" would become Exec="/opt/s m" %F: the prefix
    // is replaced and the rest of the line is kept.
    std::istringstream in{std::string(entry)};
    std::string out, line;
    bool marked = false;
    constexpr std::string_view kExec = "Exec=sonomorph";
    while (std::getline(in, line)) {
        if (line.rfind(kExec, 0) == 0) line = "Exec=" + execProgram + line.substr(kExec.size());
        out += line + "\n";
        // Only the first [Desktop Entry] line gets the marker, directly below it.
        if (!marked && line == "[Desktop Entry]") {
            out += std::string(kMarker) + "\n";
            marked = true;
        }
    }
    return out;
}

// A file that cannot be opened gives an empty string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces `path` whole: a temporary file beside it, then a rename.
bool writeFileAtomically(const fs::path& path, const std::string& text, bool executable,
                         std::string& error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        error = "cannot create " + path.parent_path().string() + ": " + ec.message();
        return false;
    }
    // The temporary file sits in the same folder, so the rename stays on one file system and
    // readers see either the old file or the new one.
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // Checked after flush so a failed write is caught before the rename; the partial temporary
        // file is removed.
        if (!out) {
            error = "cannot write " + temp.string();
            fs::remove(temp, ec);
            return false;
        }
    }
    ::chmod(temp.c_str(), executable ? 0755 : 0644);
    fs::rename(temp, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// Rebuilds the user's MIME cache; quietly skipped when the tool is not installed.
void updateMimeDatabase(const std::string& dataHome) {
    std::error_code ec;
    // Nothing to rebuild without a mime/packages folder.
    if (!fs::is_directory(dataHome + "/mime/packages", ec)) return;
    for (const char* tool :
         {"/usr/bin/update-mime-database", "/usr/local/bin/update-mime-database"}) {
        if (::access(tool, X_OK) != 0) continue;
        // Runs without a shell and waits, so the cache is current when install returns; the tool's
        // exit status is ignored.
        const auto pid = spawnProgram({tool, dataHome + "/mime"}, {});
        if (!pid) return;
        int status = 0;
        while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
}

}  // namespace

std::string dataHomeFolder() {
    // Relative values are invalid by the base-directory rules and are ignored.
    if (const char* dir = std::getenv("XDG_DATA_HOME"); dir && dir[0] == '/') return dir;
    return homeFolder() + "/.local/share";
}

std::string execArgument(const std::string& arg) {
    // A line break would end the key, so such arguments are refused; an empty argument therefore
    // becomes "" rather than an empty result.
    if (arg.find_first_of("\n\r") != std::string::npos) return {};
    constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
    std::string quoted;
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    for (const char c : arg) {
        if (c == '%') {
            quoted += "%%";  // field codes start with %
        } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            quoted += '\\';
            quoted += c;
        } else {
            quoted += c;
        }
    }
    if (quote) quoted = "\"" + quoted + "\"";
    // The key's value is a string, whose own escape for a backslash comes last.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

UserInstallResult installForUser(const std::string& dataHome, const std::string& program) {
    UserInstallResult result;
    const std::string execProgram = execArgument(program);
    if (execProgram.empty()) {
        result.error = "the program's path cannot be written into a desktop entry: " + program;
        return result;
    }
    // Files are written in table order; after a failure the ones already written stay, listed in
    // written, and the MIME cache is not rebuilt.
    for (const auto& file : kUserFiles) {
        const fs::path path = fs::path(dataHome) / file.relativePath;
        const std::string text =
            file.desktopEntry ? personalise(file.text, execProgram) : std::string(file.text);
        if (!writeFileAtomically(path, text, file.executable, result.error)) return result;
        result.written.push_back(path.string());
    }
    updateMimeDatabase(dataHome);
    return result;
}

UserInstallResult uninstallForUser(const std::string& dataHome) {
    UserInstallResult result;
    for (const auto& file : kUserFiles) {
        const fs::path path = fs::path(dataHome) / file.relativePath;
        std::error_code ec;
        // Missing or non-regular paths are skipped without error.
        if (!fs::is_regular_file(path, ec)) continue;
        const std::string text = readText(path);
        const bool ours =
            file.desktopEntry ? text.find(kMarker) != std::string::npos : text == file.text;
        if (!ours) continue;
        // remove returns false when the file vanished meanwhile, and that is reported as an error
        // too.
        if (!fs::remove(path, ec) || ec) {
            result.error = "cannot remove " + path.string() + ": " + ec.message();
            return result;
        }
        result.written.push_back(path.string());
    }
    // Rebuilt after the removals so the cache drops the types that went.
    updateMimeDatabase(dataHome);
    return result;
}

}  // namespace sonomorph
