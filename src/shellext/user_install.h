#pragma once
// The per-user part of the file-manager integration: the Dolphin service menus, the
// application entry for "Open With", the icon and the MIME types, below the user's data
// folder. System-wide installs get the same files from `cmake --install`.

#include <string>
#include <vector>

namespace sonomorph {

/// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::string dataHomeFolder();

struct UserInstallResult {
    std::vector<std::string> written;  // or removed
    std::string error;                 // empty on success
};

/// Writes the files below `dataHome`, each naming `program` to start; the service menus
/// are made executable, as KDE trusts only such files in a user's folder. Refreshes the
/// user's MIME database when update-mime-database is there.
UserInstallResult installForUser(const std::string& dataHome, const std::string& program);

/// Removes what installForUser wrote (files it did not write are left alone).
UserInstallResult uninstallForUser(const std::string& dataHome);

/// `arg` as one argument of a desktop entry's Exec key, value escapes included; empty
/// when the key cannot hold it (a line break).
std::string execArgument(const std::string& arg);

}  // namespace sonomorph
