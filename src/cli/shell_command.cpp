// sonomorph-cli shell: the file-manager integration for the current user.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "platform/shell_paths.h"
#include "shellext/context_menu.h"
#include "shellext/user_install.h"

namespace sonomorph::cli {

namespace {

// The desktop program beside this one (a build folder or an install), else the installed one.
std::string desktopProgram() {
    const std::string beside = programFolder() + "sonomorph";
    if (!programFolder().empty() && ::access(beside.c_str(), X_OK) == 0) return beside;
    return installedProgram();
}

int report(const UserInstallResult& result, const char* verb) {
    for (const auto& path : result.written) std::printf("%s %s\n", verb, path.c_str());
    if (!result.error.empty()) {
        std::fprintf(stderr, "sonomorph-cli: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int shellCommand(const Args& args) {
    if (args.size() == 1 && args[0] == "install") {
        const int code = report(installForUser(dataHomeFolder(), desktopProgram()), "wrote");
        if (code == 0) {
            std::printf(
                "Dolphin and \"Open With\" now offer Sonomorph. The Nautilus menu needs the "
                "system-wide install (cmake --install with --prefix /usr).\n");
        }
        return code;
    }
    if (args.size() == 1 && args[0] == "uninstall")
        return report(uninstallForUser(dataHomeFolder()), "removed");
    return usageError("usage: shell install | uninstall");
}

}  // namespace sonomorph::cli
