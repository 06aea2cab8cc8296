#pragma once
// Where an output goes: the common base folder of the list, the output path of one
// source, the overwrite question, and the source's file times on the output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"

namespace sonomorph {

class TFrontEnd;
struct WriterClass;

/// The deepest folder (with trailing "/") that holds every one of `filenames`; empty
/// when they share not even their first level or the list is empty.
std::string getbasepath(const std::vector<std::string>& filenames);

/// Result of resolveoutput.
struct OutputTarget {
    std::string path;    // full path the writer is created with
    std::string folder;  // folder of the output, with trailing "/"
    /// The user declined to overwrite an existing file and cancelled the save dialog:
    /// the entry is not converted.
    bool declined = false;
};

/// Output path and folder of `source` under `config` (samefolder, keepfolder, output,
/// askoverwrite) for the writer `writer`. May append "/" to config.output in the
/// keep-structure mode and create the output folder there. Asks `frontend` before an
/// existing file is replaced. Runs on the job thread.
OutputTarget resolveoutput(const std::string& source, TConfig& config, const std::string& basepath,
                           const WriterClass& writer, TFrontEnd& frontend);

/// The output path `source` gets under `config` (samefolder, keepfolder, output) for the
/// writer `writer`, before any overwrite question; changes nothing on disk.
std::string plannedoutput(const std::string& source, const TConfig& config,
                          const std::string& basepath, const WriterClass& writer);

/// Whether `output` is a file other than `source` whose modification time is not older
/// than `source`'s.
bool uptodate(const std::string& source, const std::string& output);

/// One source of a dry run: where it would go and what stands in the way.
struct PlannedOutput {
    std::string source;
    std::string output;
    bool exists = false;       // a file is at `output` already
    bool uptodate = false;     // config.skipuptodate is set and that file is up to date
    bool stale = false;        // config.skipuptodate is set and that file is older: replaced
    bool collided = false;     // another source of the plan maps to the same output
    std::string collideswith;  // the earlier source of that pair, for the later one
};

/// The planned outputs of `sources` in order, with every pair that maps to one output
/// marked. Reads the file system only.
std::vector<PlannedOutput> planoutputs(const std::vector<std::string>& sources,
                                       const TConfig& config, const std::string& basepath,
                                       const WriterClass& writer);

/// Gives `output` the access and modification times of `source`. Failures are ignored.
void copyfiletimes(const std::string& source, const std::string& output);

/// Whether two paths name the same existing file (same device and inode), or are
/// equal as text.
bool samefile(const std::string& a, const std::string& b);

/// `path` when no file exists there, else the first free "NAME (n).EXT", n = 2, 3, ...
std::string freefilename(const std::string& path);

/// Folder part of a path with trailing "/"; empty for a bare name.
std::string folderof(std::string_view path);
/// File-name part of a path (after the last "/").
std::string filenameof(std::string_view path);

}  // namespace sonomorph
