#pragma once
// Where an output goes: the common base folder of the list, the output path of one
// source, the overwrite question, and the source's file times on the output.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/filelist.h"
#include "platform/config.h"
#include "platform/temp_files.h"

namespace sonomorph {

class TDecManager;
class TFrontEnd;
struct OutputFormatClass;
struct TagFrame;

/// The deepest folder (with trailing "/") that holds every one of `filenames`; empty
/// when they share not even their first level or the list is empty.
std::string getbasepath(const std::vector<std::string>& filenames);

/// Tells whether a path is taken by the batch being converted.
using PathTest = std::function<bool(const std::string& path)>;

/// What the batch around one entry holds, for resolveoutput.
struct BatchPaths {
    /// A source of the batch other than the entry's own: never replaced.
    PathTest source;
    /// An output another entry of the batch writes or has written: counts as existing.
    PathTest output;
};

/// Result of resolveoutput.
struct OutputTarget {
    std::string path;    // full path the writer is created with
    std::string folder;  // folder of the output, with trailing "/"
    /// The user declined to overwrite an existing file and cancelled the save dialog:
    /// the entry is not converted.
    bool declined = false;
    /// Why the output got another name than planned; empty when it did not.
    std::string note;
};

/// Output path and folder of `source` under `config` (samefolder, keepfolder, output,
/// askoverwrite, namepattern, safenames) for the writer `writer`, naming it from `tags`
/// (none: empty) when a pattern is set. May append "/" to config.output in the
/// keep-structure mode and create the output folder there and the pattern's folders. Asks
/// `frontend` before an existing file (or one `batch` claims) is replaced; a name that is another
/// source of the batch is never used, the first free "NAME (n).EXT" is. Runs on the job thread.
OutputTarget resolveoutput(const std::string& source, TConfig& config, const std::string& basepath,
                           const OutputFormatClass& writer, TFrontEnd& frontend,
                           const BatchPaths& batch = {}, const TagFrame* tags = nullptr);

/// The output path `source` gets under `config` (samefolder, keepfolder, output) for the
/// writer `writer`, before any overwrite question; changes nothing on disk. With a
/// config.namepattern the pattern, filled from `tags` (none: empty), names the path below
/// the folder the output would go to without it, and never leaves that folder.
std::string plannedoutput(const std::string& source, const TConfig& config,
                          const std::string& basepath, const OutputFormatClass& writer,
                          const TagFrame* tags = nullptr);

/// The tags of a source, for naming its output.
using SourceTags = std::function<TagFrame(const std::string& source)>;

/// The tags the reader `manager` picks for `path` reads (empty when none can read it);
/// for a track of a CUE sheet album (`cuesheet` not empty) the track's tags. Runs where
/// the front end lets readers be made (TFrontEnd::runOnMain).
TagFrame sourcetags(const TDecManager& manager, const std::string& path,
                    const std::string& cuesheet = {}, int32_t cuetrack = 0);

/// SourceTags for the naming sources (namingsource) of `items`: each read as its
/// conversion reads it, a CUE sheet's track as that track; any other path as a file.
/// `manager` must outlive the result.
SourceTags entrytags(const TDecManager& manager, const std::vector<TFilesItem>& items);

/// Whether `output` is a file other than `source` whose modification time is not older
/// than `source`'s and that is not incomplete().
bool uptodate(const std::string& source, const std::string& output);

/// Whether both durations are known and `output` is shorter than `source` by more than
/// the allowance of both: a stopped conversion's shorter file.
bool incomplete(const std::string& source, const std::string& output);

/// Identities (device and inode) of a batch's sources: another name for one of them
/// still finds it.
class TSourceSet {
  public:
    void add(const std::string& path);
    bool contains(const std::string& path) const;

  private:
    std::vector<std::pair<uint64_t, uint64_t>> ids_;  // sorted
};

/// One source of a dry run: where it would go and what stands in the way.
struct PlannedOutput {
    std::string source;
    std::string output;
    bool exists = false;       // a file is at `output` already
    bool uptodate = false;     // config.skipuptodate is set and that file is up to date
    bool stale = false;        // config.skipuptodate is set and that file is older: replaced
    bool incomplete = false;   // that file is shorter than the source: replaced
    bool issource = false;     // `output` is another source of the batch: renamed
    bool collided = false;     // another source of the plan maps to the same output
    std::string collideswith;  // the earlier source of that pair, for the later one
};

/// The planned outputs of `sources` in order, with every pair that maps to one output
/// marked. `batch` lists every source of the batch (empty: `sources`); `tagsOf` gives a
/// source's tags for config.namepattern (none: empty tags). A later source of a pair is
/// never up to date: the output is the earlier one's. Reads the file system only.
std::vector<PlannedOutput> planoutputs(const std::vector<std::string>& sources,
                                       const TConfig& config, const std::string& basepath,
                                       const OutputFormatClass& writer,
                                       const std::vector<std::string>& batch = {},
                                       const SourceTags& tagsOf = {});

/// Gives `output` the access and modification times of `source`. Failures are ignored.
void copyfiletimes(const std::string& source, const std::string& output);

/// Whether two paths name the same existing file (same device and inode), or are
/// equal as text.
bool samefile(const std::string& a, const std::string& b);

/// `path` when no file exists there, else the first free "NAME (n).EXT", n = 2, 3, ...;
/// a name `taken` accepts counts as existing too.
std::string freefilename(const std::string& path, const PathTest& taken = {});

/// Why the file system cannot hold a file named `path`: a name longer than its folder
/// allows (NAME_MAX, 255 bytes on most) or a path longer than PATH_MAX. Empty when it can.
std::string outputnamefault(const std::string& path);

/// The hidden name an output is written under until it is complete, in the output's own
/// folder: ".NAME~sonomorph~HOST~PID~N.EXT". It ends in the output's extension, since
/// verification and tag transfer go by it, and names the process that owns it.
std::string temporaryoutput(const std::string& output);

/// The host and process named by a temporary output's file name; false for any other
/// name.
bool temporaryowner(const std::string& name, std::string& host, long& pid);

/// Removes from `folder` the temporary outputs of processes of this host that no longer
/// run; returns how many.
int removestaletemporaries(const std::string& folder);

/// An output written under its temporary name and moved to its final name by commit();
/// the temporary file is removed when it is not committed, and by a fatal signal.
class TOutputFile {
  public:
    explicit TOutputFile(std::string output);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    /// Where the writer writes.
    const std::string& path() const { return temporary_; }
    /// Renames the written file to its final name; the reason it failed, or empty.
    std::string commit();

  private:
    std::string output_;
    std::string temporary_;
    TTempRegistration registration_;
    bool committed_ = false;
};

/// Folder part of a path with trailing "/"; empty for a bare name.
std::string folderof(std::string_view path);
/// File-name part of a path (after the last "/").
std::string filenameof(std::string_view path);

}  // namespace sonomorph
