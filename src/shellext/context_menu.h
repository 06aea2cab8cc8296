#pragma once
// The file-manager command "Convert Audio Files To...": which selections get it, and
// how choosing it starts the program with every selected item. The file-manager glue
// (the Nautilus module) only translates its selection and calls this class.

#include <sys/types.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/fallback/fallback_extensions.h"

namespace sonomorph {

inline constexpr std::string_view kConvertFilesCaption = "Convert Audio Files To...";
inline constexpr std::string_view kConvertFolderCaption = "Convert this folder's Audio Files To...";
inline constexpr std::string_view kExecuteErrorText = "Error executing Sonomorph.";
inline constexpr std::string_view kExecuteErrorTitle = "Error";

/// Extensions of our own readers and the playlists.
inline constexpr std::array<std::string_view, 34> kReaderExtensions{
    ".mp3", ".wma", ".ogg", ".wav", ".ape", ".flac", ".mpc", ".mpp", ".mp+",
    ".vqf", ".cda", ".m3u", ".pls", ".aif", ".aiff", ".snd", ".au",  ".iff",
    ".svx", ".voc", ".pvf", ".mp4", ".m4a", ".wv",   ".spx", ".adx", ".tta",
    ".ofr", ".aac", ".gsm", ".caf", ".paf", ".fap",  ".opus"};

/// Extensions (lower case, with the dot) whose first selected file gets the command:
/// those of our readers, then those of the last-resort reader.
inline constexpr auto kAudioExtensions = [] {
    std::array<std::string_view, kReaderExtensions.size() + kFallbackExtensions.size()> all{};
    size_t at = 0;
    for (const auto ext : kReaderExtensions) all[at++] = ext;
    for (const auto ext : kFallbackExtensions) all[at++] = ext;
    return all;
}();

/// Query flags as the shell passes them: the low four bits are the menu's kind.
inline constexpr unsigned kCmfNormal = 0;
inline constexpr unsigned kCmfDefaultOnly = 1;
inline constexpr unsigned kCmfExplore = 4;
/// getCommandString's request for the help text.
inline constexpr unsigned kGcsHelpTextW = 5;

/// The shell's answers: S_OK, E_FAIL, E_INVALIDARG.
enum class ShellResult { Ok, Fail, InvalidArg };

struct MenuItem {
    std::string caption;
    unsigned commandId = 0;

    bool operator==(const MenuItem&) const = default;
};

/// Starts `argv[0]` with `argv` in `folder` through posix_spawn (no shell); the child's
/// id, or nothing when it could not be started. The caller reaps the child.
std::optional<pid_t> spawnProgram(const std::vector<std::string>& argv, const std::string& folder);

/// One context menu: the file manager makes one per menu it shows. Used on one thread.
class TContextMenu {
  public:
    struct Hooks {
        /// Starts the program; false when it could not be started. Default:
        /// spawnProgram, with a thread that reaps the child.
        std::function<bool(const std::vector<std::string>& argv, const std::string& folder)> start;
        /// Shows a failure to the user. Default: a line on stderr.
        std::function<void(const std::string& title, const std::string& text)> showError;
    };

    /// `settingsFile`: the settings store that names the program's folder;
    /// `installedProgram`: the program to start when the store names none.
    explicit TContextMenu(Hooks hooks = {}, std::string settingsFile = {},
                          std::string installedProgram = {});

    /// Takes the selection in the file manager's order; nullptr stands for a missing
    /// selection and is refused. Each call replaces this object's selection.
    ShellResult initialize(const std::vector<std::string>* selection);

    /// The items to show, top to bottom; empty when the first item is neither an audio
    /// or playlist file nor a folder, or the flags ask for another kind of menu.
    std::vector<MenuItem> queryContextMenu(unsigned flags, unsigned firstCommandId) const;

    /// Starts the program with every selected item: a string verb fails, a command id
    /// other than 0 is refused. A failed start shows the error and still succeeds.
    ShellResult invokeCommand(const std::variant<std::string, unsigned>& verb);

    /// The help text for command 0 when `type` is GCS_HELPTEXTW; nothing otherwise.
    ShellResult getCommandString(unsigned commandId, unsigned type,
                                 std::optional<std::string>& text) const;

    /// The program invokeCommand starts: the store's "Path" value plus "sonomorph",
    /// as a normal full path, else the installed program.
    std::string programPath() const;
    /// The argument vector invokeCommand starts: the program, then each selected item.
    std::vector<std::string> commandLine() const;

    const std::vector<std::string>& selection() const { return selection_; }

  private:
    std::string firstFolder() const;

    Hooks hooks_;
    std::string settingsFile_;
    std::string installedProgram_;
    std::vector<std::string> selection_;
};

/// The program's place after `cmake --install`, else "sonomorph" found on PATH.
std::string installedProgram();

}  // namespace sonomorph
