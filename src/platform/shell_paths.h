#pragma once
// Folders the desktop names for the current user and for the running program.
// Every function reads the environment when called; any thread may call them.

#include <string>

namespace sonomorph {

/// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path,
/// else $HOME/.config. No trailing "/".
std::string configFolder();

/// The user's music folder: XDG_MUSIC_DIR from user-dirs.dirs in configFolder(), with
/// $HOME expanded, surrounding blanks and control characters trimmed and no trailing
/// "/". Without a usable entry, $HOME/Music when that folder exists; else empty.
std::string musicFolder();

/// Folder of the running program file with a trailing "/"; empty when the system
/// cannot name it.
std::string programFolder();

/// The user's home folder: $HOME, else the password database's entry.
std::string homeFolder();

}  // namespace sonomorph
