/*
 * Decides which file-manager selections get the convert command, and starts the program with the
 * selected paths when the command is chosen. A caller first hands the selection to initialize.
 * queryContextMenu looks only at the first item. invokeCommand builds the argument vector from
 * programPath and the selection, then passes it to the start hook, to run in the first item's
 * parent folder. The program path comes from the settings store's Path value, else the path given
 * at construction, else installedProgram's search. Starting goes through spawnProgram, which uses
 * posix_spawn without a shell.
 */
#include "shellext/context_menu.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/config.h"
#include "platform/registry.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace sonomorph {

namespace {

constexpr std::string_view kProgramName = "sonomorph";

// Only A-Z change; every other byte passes through, so matching against the lower-case extension
// table ignores ASCII case only.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The extension of the last path component with its dot, as the shell names it: a
// name that is only ".mp3" has the extension ".mp3".
std::string_view extensionOf(std::string_view path) {
    // For "/music/a.tar.MP3" the name is "a.tar.MP3" and the result ".MP3"; a name with no dot
    // gives an empty view, and dots in folder names are never looked at.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Compares the lowered extension, dot included, with each entry of kAudioExtensions, so
// "Song.FLAC" matches ".flac".
bool isAudioName(std::string_view path) {
    const std::string ext = lowerAscii(extensionOf(path));
    return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) !=
           kAudioExtensions.end();
}

// stat follows symbolic links, so a link to a folder counts as a folder; any stat failure gives
// false.
bool isFolder(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Needs a regular file that access reports as executable; access checks with the real user and
// group ids.
bool isExecutableFile(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Both deleters destroy the object and then free it, which is only right once its init call has
// succeeded; spawnProgram frees objects whose init failed without them.
struct FileActionsDeleter {
    void operator()(posix_spawn_file_actions_t* actions) const {
        posix_spawn_file_actions_destroy(actions);
        delete actions;
    }
};
struct SpawnAttrDeleter {
    void operator()(posix_spawnattr_t* attr) const {
        posix_spawnattr_destroy(attr);
        delete attr;
    }
};

// Default start hook: false only when spawnProgram fails; true as soon as the child exists,
// whatever its later exit status.
bool startAndReap(const std::vector<std::string>& argv, const std::string& folder) {
    const auto pid = spawnProgram(argv, folder);
    if (!pid) return false;
    // Nothing waits for the program; this thread only keeps it from lingering as a zombie.
    std::thread([child = *pid] {
        int status = 0;
        // Retries waitpid only when a signal interrupts it; any other error ends the thread.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

void printError(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

}  // namespace

// argv[0] is used as a path and is not looked up on PATH, since this calls posix_spawn rather than
// posix_spawnp; an empty argv gives nothing.
std::optional<pid_t> spawnProgram(const std::vector<std::string>& argv, const std::string& folder) {
    if (argv.empty()) return std::nullopt;
    std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter> actions(
        new posix_spawn_file_actions_t);
    // A failed init leaves nothing to destroy, so the object is taken out of the unique_ptr and
    // only freed.
    if (posix_spawn_file_actions_init(actions.get()) != 0) {
        delete actions.release();
        return std::nullopt;
    }
    std::unique_ptr<posix_spawnattr_t, SpawnAttrDeleter> attr(new posix_spawnattr_t);
    if (posix_spawnattr_init(attr.get()) != 0) {
        delete attr.release();
        return std::nullopt;
    }
    // The child works in the folder without moving the file manager's own current folder,
    // gets none of its descriptors, and starts with plain signal handling in a session
    // of its own.
    if (!folder.empty() && posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str()) != 0)
        return std::nullopt;
    // Descriptors from 3 up are closed in the child; standard input, output and error are
    // inherited.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Every signal goes back to its default action and none stays blocked, so signals the host
    // ignores or blocks do not carry over; SETSID puts the child outside the file manager's
    // process group.
    posix_spawnattr_setsigdefault(attr.get(), &all);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setflags(attr.get(),
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers stay owned by argv, which outlives the call; const is cast away for
    // posix_spawn's char* array, which must end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], actions.get(), attr.get(), args.data(), environ) != 0)
        return std::nullopt;
    return pid;
}

// Tries the configured install location, then each absolute PATH entry in order, and falls back to
// the install location, so the caller always gets a path.
std::string installedProgram() {
    const std::string installed = SONOMORPH_INSTALLED_PROGRAM;
    if (isExecutableFile(installed)) return installed;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            // PATH "/usr/bin::bin:/opt/x" tries /usr/bin/sonomorph and /opt/x/sonomorph only.
            const auto colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (dir.empty() || dir[0] != '/') continue;  // never the current folder
            const std::string candidate = std::string(dir) + "/" + std::string(kProgramName);
            if (isExecutableFile(candidate)) return candidate;
        }
    }
    return installed;
}

// An empty settingsFile picks the store's default file; an empty installedProgram is kept and
// resolved on each programPath call.
TContextMenu::TContextMenu(Hooks hooks, std::string settingsFile, std::string installedProgram)
    : hooks_(std::move(hooks)),
      settingsFile_(settingsFile.empty() ? RegistryStore::defaultFileName()
                                         : std::move(settingsFile)),
      installedProgram_(std::move(installedProgram)) {
    // Empty hooks get the defaults, so invokeCommand calls both without checks.
    if (!hooks_.start) hooks_.start = &startAndReap;
    if (!hooks_.showError) hooks_.showError = &printError;
}

ShellResult TContextMenu::initialize(const std::vector<std::string>* selection) {
    if (!selection) return ShellResult::InvalidArg;
    selection_ = *selection;
    return ShellResult::Ok;
}

std::vector<MenuItem> TContextMenu::queryContextMenu(unsigned flags,
                                                     unsigned firstCommandId) const {
    std::vector<MenuItem> items;
    // Only a normal menu or one with the explore bit gets items: flags 1 (default only) give none,
    // while 5 passes because bit 4 is set.
    if ((flags & 0x0F) != kCmfNormal && (flags & kCmfExplore) == 0) return items;
    if (selection_.empty()) return items;
    const std::string& first = selection_.front();
    // Each item goes in at the same position, so the folder item ends up above.
    if (isFolder(first)) items.push_back({std::string(kConvertFolderCaption), firstCommandId});
    if (isAudioName(first)) items.push_back({std::string(kConvertFilesCaption), firstCommandId});
    return items;
}

// "/a/b.mp3" gives "/a", "/b.mp3" gives "/", and a bare "b.mp3" gives "."; an empty selection
// gives an empty string, which invokeCommand refuses.
std::string TContextMenu::firstFolder() const {
    if (selection_.empty()) return {};
    const std::string& first = selection_.front();
    const auto slash = first.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : first.substr(0, slash);
}

std::string TContextMenu::programPath() const {
    // The store is read on each call, so a changed Path takes effect at the next start.
    const RegistryStore store(settingsFile_);
    const auto folder = store.readString(kSettingsKey, "Path");
    // A missing or empty Path falls back to the constructor's program, or to a fresh search when
    // that is empty.
    if (!folder || folder->empty())
        return installedProgram_.empty() ? installedProgram() : installedProgram_;
    std::filesystem::path program = *folder + "/" + std::string(kProgramName);
    // A relative folder counts from the folder the program starts in.
    if (program.is_relative()) program = std::filesystem::path(firstFolder()) / program;
    // lexically_normal drops "." and ".." without touching the disk: Path "../bin" with first
    // folder "/m/a" gives "/m/bin/sonomorph".
    return program.lexically_normal().string();
}

std::vector<std::string> TContextMenu::commandLine() const {
    // Each selected path is its own argument, so spaces need no quoting.
    std::vector<std::string> argv{programPath()};
    argv.insert(argv.end(), selection_.begin(), selection_.end());
    return argv;
}

ShellResult TContextMenu::invokeCommand(const std::variant<std::string, unsigned>& verb) {
    if (std::holds_alternative<std::string>(verb)) return ShellResult::Fail;
    if (std::get<unsigned>(verb) != 0) return ShellResult::InvalidArg;
    const std::string folder = firstFolder();
    // The folder must exist, be a folder and be searchable; otherwise Fail is returned and no
    // error is shown.
    if (folder.empty() || !isFolder(folder) || ::access(folder.c_str(), X_OK) != 0)
        return ShellResult::Fail;
    if (!hooks_.start(commandLine(), folder))
        hooks_.showError(std::string(kExecuteErrorTitle), std::string(kExecuteErrorText));
    return ShellResult::Ok;
}

ShellResult TContextMenu::getCommandString(unsigned commandId, unsigned type,
                                           std::optional<std::string>& text) const {
    // Cleared first, so on InvalidArg or any other type the caller gets nothing.
    text.reset();
    if (commandId != 0) return ShellResult::InvalidArg;
    // The help text is the files caption even where the folder item is shown.
    if (type == kGcsHelpTextW) text = std::string(kConvertFilesCaption);
    return ShellResult::Ok;
}

}  // namespace sonomorph
