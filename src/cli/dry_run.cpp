/*
 * Builds the dry-run report. It gathers the list's entries and plans each checked entry's output
 * with the same base-folder rule the conversion uses. It then prints one tab-separated reason and
 * source-to-output line per plan row on stdout, and reports every collision on stderr. reasonOf
 * picks a row's reason from its flags in a fixed priority, so a row that is both up to date and
 * existing reads as a skip.
 */
#include "cli/dry_run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/escape.h"
#include "engine/conversion_job.h"
#include "engine/output.h"
#include "formats/reader_table.h"

namespace sonomorph::cli {

namespace {

// The checks run in priority order: an output that is its own source fails before any other flag
// is looked at. Only an existing output that is neither up to date, incomplete nor stale falls
// through to the overwrite mode, and Ask ends in the same text as the switch's fall-through.
std::string_view reasonOf(const PlannedOutput& row, OverwriteMode overwrite) {
    if (samefile(row.source, row.output)) return "is the source: fails";
    if (row.issource) return "is a source: rename";
    if (row.uptodate) return "up to date: skip";
    if (!row.exists) return "new";
    if (row.incomplete) return "out of date: incomplete";
    if (row.stale) return "out of date: replace";
    switch (overwrite) {
        case OverwriteMode::Replace:
            return "exists: replace";
        case OverwriteMode::Rename:
            return "exists: rename";
        case OverwriteMode::Ask:
            break;
    }
    return "exists: ask";
}

}  // namespace

int dryrun(const TFileList& list, const TConfig& config, OverwriteMode overwrite,
           const TDecManager& manager) {
    // A codec index with no writer ends the run with 1 before any line is printed.
    const OutputFormatClass* writer = outputFormatAt(config.codec);
    if (!writer) {
        std::fprintf(stderr, "sonomorph-cli: This output format is not available\n");
        return 1;
    }
    // `all` holds every entry, so the base folder matches the one Convert computes. `checked`,
    // `channels` and `items` hold only checked entries, in list order, so plan row i lines up with
    // channels[i]; the guard below skips the surround check for any row past them.
    std::vector<std::string> all, checked;
    std::vector<int32_t> channels;  // of each checked entry
    std::vector<TFilesItem> items;  // the checked entries
    for (const auto& e : list.entries()) {
        const TFilesItem item = list.get(e);
        all.push_back(item.filename);
        if (list.isChecked(e)) {
            checked.push_back(namingsource(item));
            channels.push_back(item.channels);
            items.push_back(item);
        }
    }
    // The base folder as Convert computes it, from every entry of the list.
    TConfig planned = config;
    std::string basepath;
    if (planned.keepfolder) {
        basepath = getbasepath(all);
        // With no common base folder the plan falls back to outputs without the source folders,
        // changing only this local copy of the settings.
        if (basepath.empty()) planned.keepfolder = false;
    }
    const auto plan =
        planoutputs(checked, planned, basepath, *writer, all, entrytags(manager, items));
    int collisions = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        const PlannedOutput& row = plan[i];
        // A surround source the output cannot take fails as its conversion would.
        std::string reason = std::string(reasonOf(row, overwrite));
        // With downmix on, a surround source can always be taken, so no refusal is sought.
        const std::string refusal =
            config.downmix || i >= channels.size()
                ? std::string()
                : surroundRefusal(*writer, escapeName(filenameof(row.source)), channels[i]);
        if (!refusal.empty()) reason = "fails: " + refusal;
        std::printf("%s\t%s -> %s\n", reason.c_str(), escapeName(row.source).c_str(),
                    escapeName(row.output).c_str());
    }
    // Flushing stdout first keeps the plan lines ahead of the collision notes when both streams go
    // to one terminal.
    std::fflush(stdout);
    for (const auto& row : plan) {
        if (row.collideswith.empty()) continue;
        ++collisions;
        std::fprintf(stderr, "sonomorph-cli: collision: %s and %s both write %s\n",
                     escapeName(row.collideswith).c_str(), escapeName(row.source).c_str(),
                     escapeName(row.output).c_str());
    }
    return collisions > 0 ? kExitCollisions : 0;
}

}  // namespace sonomorph::cli
