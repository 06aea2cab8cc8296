#pragma once
// The conversion job `TConversionJob`: walks the conversion list on its own thread and converts
// every checked entry through reader, sample converter, hand-off thread and writer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/conversion.h"
#include "engine/filelist.h"
#include "engine/loudness.h"
#include "engine/output.h"
#include "engine/verify.h"
#include "formats/output_table.h"
#include "formats/reader.h"
#include "platform/config.h"
#include "platform/rounding.h"
#include "tags/tag_frame.h"

namespace sonomorph {

class TDecManager;
class TFrontEnd;
class TTaskPool;
struct ProcessState;

/// The output format (writer and file type) of an output format index; null when there
/// is none.
using WriterLookup = std::function<const OutputFormatClass*(int32_t codec)>;
/// Writes a source's tags into a finished output.
using TagTransfer = std::function<void(const TagFrame& tags, const std::string& outputPath)>;

/// Writes the tags with the tag format of the output's own type (engine/tagtransfer.h).
void defaulttagtransfer(const TagFrame& tags, const std::string& outputPath);

/// The note of a "Done!" entry whose source had `skipped` pictures that were not
/// carried (over coverartlimit, or more than the output's tag format holds); empty for 0.
std::string skippednote(uint32_t skipped);

/// The album an entry belongs to when its outputs get album loudness values: the CUE
/// sheet of a track, else the folder of its source, in the absolute, normal form.
std::string albumKeyOf(const TFilesItem& item);

/// What a job is built from besides the list, the manager and the front end.
struct JobParts {
    WriterLookup writers = &outputFormatAt;
    /// Tag transfer for outputs that ended "Done!" while config.tags is set; none: no
    /// tags are written.
    TagTransfer transfertags = &defaulttagtransfer;
};

/// Statuses the job writes into the list.
inline constexpr std::string_view kStatusProcessing = statustext(EntryStatus::Processing);
inline constexpr std::string_view kStatusDone = statustext(EntryStatus::Done);
inline constexpr std::string_view kStatusFailed = statustext(EntryStatus::Failed);
inline constexpr std::string_view kStatusCanceled = statustext(EntryStatus::Canceled);
inline constexpr std::string_view kStatusSkipped = statustext(EntryStatus::Skipped);
inline constexpr std::string_view kStatusDamaged = statustext(EntryStatus::Damaged);

/// Output paths and sources of the entries being converted, so that entries running side
/// by side never write one file at once nor write a file another one reads. Paths are
/// compared in their absolute, normal form. Thread-safe.
class TPathClaims {
  public:
    /// Waits until no other claim writes `source` or `output` and none reads `output`,
    /// then claims `source` for reading and `output` for writing.
    void claim(const std::string& source, const std::string& output);
    void release(const std::string& source, const std::string& output);

    /// The absolute, normal form paths are compared in.
    static std::string key(const std::string& path);

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::multiset<std::string> reading_;
    std::multiset<std::string> writing_;
};

/// One conversion job. Created and started by the front end's main thread; reads the
/// list, `config` and `stopped` of `st`, writes statuses through the front end's main
/// thread. Converts config.jobs entries at once (0: one per processor core), each with
/// its own reader, converter, writer thread and writer; with 1 the entries go one after
/// the other on the job thread. At its end it clears `st.busy` and calls
/// TFrontEnd::jobEnded on its own thread; do not destroy the job from inside jobEnded
/// (the destructor joins).
class TConversionJob {
  public:
    static constexpr int32_t kBufferSize = THandOff::kBufferSize;

    TConversionJob(TFileList& list, const TDecManager& manager, TFrontEnd& frontend,
                   ProcessState& st, JobParts parts = {});
    /// Waits for the job thread.
    ~TConversionJob();
    TConversionJob(const TConversionJob&) = delete;
    TConversionJob& operator=(const TConversionJob&) = delete;

    void start();
    void waitFor();

    /// Sources whose output another entry of this job replaced, or that were not
    /// converted because their output was another entry's; valid after waitFor().
    int lostsources() const { return lost_; }

    /// Pausing holds the job before its next entry and every running entry before its
    /// next block; Stop still ends it (set stopped, then wake the gate).
    TPauseGate& pausegate() { return pause_; }

    /// Entries converted at once for the setting `jobs`: `jobs` itself when positive,
    /// else the number of processor cores.
    static int lanecount(int32_t jobs);

  private:
    /// One entry from the list walk to its status.
    struct TEntryRun {
        TFileEntry entry;
        int ordinal = 0;
        std::string sourcepath;
        std::string namesource;  // what the output is named after (namingsource)
        std::string cuesheet;    // the sheet of a track entry, and its track
        int32_t cuetrack = 0;
        std::string outputpath;
        TConfig config;  // the settings as the main thread had them when the entry began
        int percent = 0;
        std::string note;        // what naming had to do, shown with the status
        TFileEntry replaces;     // the earlier entry whose output this one writes over
        bool committed = false;  // its output went to its final name
        std::string album;       // albumKeyOf the entry
        /// The finished output's loudness and the tags it got, kept for its album's values.
        std::unique_ptr<TLoudnessMeter> loudness;
        TagFrame tags;
        bool r128 = false;  // the output takes Opus's R128 gains
    };

    /// The entries of one album: how many the walk gives, how many have ended, and the
    /// measured outputs among them.
    struct TAlbum {
        int expected = 0;
        int ended = 0;
        std::vector<TEntryRun> tracks;
    };

    /// What converting an entry left for its completion: the output under its temporary
    /// name and what the conversion found out.
    struct TConverted {
        std::unique_ptr<TOutputFile> output;
        TagFrame tags;
        uint32_t skippedpictures = 0;
        std::string damage;
        std::unique_ptr<TLoudnessMeter> loudness;
        std::optional<WrittenPcm> unverified;  // what the check of the output compares with
    };

    /// The entry of this job that writes, or wrote, an output.
    struct TBatchOutput {
        TFileEntry entry;
        std::string source;
    };

    void execute();
    /// Converts entries on one writer thread until the list walk or Stop ends it.
    void runlane(THandOff& handoff);
    /// The next checked entry of the walk, false at its end or after Stop.
    bool takeentry(TEntryRun& run);
    /// True when the entry was handed to the verify pool, which ends it.
    bool convertentry(TEntryRun& run, THandOff& handoff);
    /// Writes the output; an entry's final status when it ended there, else nothing and
    /// `converted` holds what completefile needs.
    std::optional<EntryStatus> convertfile(TEntryRun& run, const OutputFormatClass& writer,
                                           THandOff& handoff, std::string& reason,
                                           TConverted& converted);
    /// Checks the output (with verify), gives it its tags and times and its final name.
    EntryStatus completefile(TEntryRun& run, const OutputFormatClass& writer, TConverted& converted,
                             std::string& reason);
    /// Notes what the entry's output did to an earlier one and shows its status.
    void concludeentry(TEntryRun& run, EntryStatus status, std::string reason);
    void showstatus(const TEntryRun& run, EntryStatus status, const std::string& reason = {});
    /// The entry's percent grew: posts the lowest percent of the running entries and
    /// the job's, the sum over its entries.
    void progress(TEntryRun& run, int percent);
    void finished(TEntryRun& run);
    /// The entry has ended: when it was its album's last, the album's outputs get the
    /// album's loudness values.
    void albumtrackended(TEntryRun& run);
    void writealbum(std::vector<TEntryRun>& tracks);

    TFileList& list_;
    const TDecManager& manager_;
    TFrontEnd& frontend_;
    ProcessState& st_;
    JobParts parts_;
    std::thread thread_;
    TPauseGate pause_;

    int checkedcount_ = 0;
    double share_ = 0;
    int lanes_ = 1;

    std::mutex walkmutex_;  // the list walk
    std::unordered_set<TFileEntry> visited_;
    TWalkCursor walk_;
    int ordinal_ = 0;

    std::mutex progressmutex_;
    int finished_ = 0;  // entries taken whose conversion has ended
    std::vector<TEntryRun*> running_;

    // One output resolution at a time: its questions, and the claim of the path it picked.
    std::mutex resolvemutex_;
    TPathClaims claims_;
    TSourceSet sources_;                           // every entry's source when the job began
    std::map<std::string, TBatchOutput> outputs_;  // by TPathClaims::key; under resolvemutex_
    std::set<std::string> swept_;                  // output folders cleared of stale temporaries
    std::atomic<int> lost_{0};

    std::mutex albummutex_;
    std::map<std::string, TAlbum> albums_;  // by albumKeyOf

    // Checks outputs while the lanes convert the next entries.
    std::unique_ptr<TTaskPool> verifier_;
};

/// The Convert command: refuses while `st.busy` ("Conversion already started"), when
/// the output folder is missing outside the same-folder mode, or on an empty list
/// (each with its message); otherwise computes `st.basepath` when `keepfolders` is set
/// (clearing config.keepfolder when it is empty), sets `busy` and starts a job. Main
/// thread. Null when refused.
std::unique_ptr<TConversionJob> convert(TFileList& list, const TDecManager& manager,
                                        TFrontEnd& frontend, ProcessState& st, bool keepfolders,
                                        JobParts parts = {});

}  // namespace sonomorph
