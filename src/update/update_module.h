#pragma once
// The download client (libcurl) and the unpacking of packages (libarchive) live in one
// plug-in, libsonomorph-update.so, loaded the first time an update check or an
// install needs it: those libraries bring some fifty shared objects with them, which
// every other command would otherwise load at start. The rest of the program reaches
// the plug-in only through the table below.

#include <memory>
#include <string>

#include "update/download.h"

namespace sonomorph {

/// The plug-in's factories. The table is filled by the plug-in and lives as long as the
/// process; every entry may be called from any thread.
struct UpdateModule {
    /// Checked on loading: a plug-in of another build is refused.
    int abi;

    /// The HTTP client of the CLI and the tests (libcurl, http and https only).
    std::unique_ptr<TFetcher> (*curlFetcher)();
    /// See unpackArchive in update/package_unpack.h.
    bool (*unpackArchive)(const std::string& archiveFile, const std::string& staging,
                          std::string& error);
};

/// Bumped whenever the table above changes shape.
inline constexpr int kUpdateModuleAbi = 1;

/// The name the plug-in exports its table under.
inline constexpr const char* kUpdateModuleEntry = "sonomorphUpdateModule";

/// The plug-in, loaded on the first call; null when it cannot be loaded (the reason is
/// then updateModuleError()). Any thread.
const UpdateModule* updateModule();

/// Why the plug-in could not be loaded, as a user reads it; empty once it is loaded.
std::string updateModuleError();

/// A libcurl client from the plug-in; null with the reason in `error` when the plug-in
/// cannot be loaded.
std::unique_ptr<TFetcher> curlFetcher(std::string& error);

}  // namespace sonomorph
