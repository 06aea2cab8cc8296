#pragma once
// sonomorph-cli convert --dry-run: what a conversion would write, without writing it.

#include "cli/cli_frontend.h"
#include "engine/filelist.h"
#include "formats/reader_table.h"
#include "platform/config.h"

namespace sonomorph::cli {

/// Exit code of a dry run that found two sources writing one output.
inline constexpr int kExitCollisions = 3;

/// Prints on stdout, for every checked entry of `list`, the output the job would write
/// under `config` and why ("new", "exists: replace", "exists: rename", "exists: ask",
/// "up to date: skip"), then on stderr every collision of two sources on one output.
/// Creates and changes nothing; with a naming pattern the sources' tags are read through
/// `manager`. Returns 0, kExitCollisions, or 1 when the output format has no writer.
int dryrun(const TFileList& list, const TConfig& config, OverwriteMode overwrite,
           const TDecManager& manager);

}  // namespace sonomorph::cli
