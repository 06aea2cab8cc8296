#pragma once
// The conversion job `deco`: walks the conversion list on its own thread and converts
// every checked entry through reader, sample converter, hand-off thread and writer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoders/reader.h"
#include "encoders/maker.h"
#include "engine/conversion.h"
#include "engine/filelist.h"
#include "platform/config.h"
#include "platform/rounding.h"
#include "tags/tagframe.h"

namespace sonomorph {

class TDecManager;
class TFrontEnd;
struct ProcessState;

/// The writer class of an output format index; null when there is none.
using WriterLookup = std::function<const WriterClass*(int32_t codec)>;
/// Writes a source's tags into a finished output.
using TagTransfer = std::function<void(const TagFrame& tags, const std::string& outputPath)>;

/// The row of writerTable() for `codec`, null outside the table.
const WriterClass* defaultwriter(int32_t codec);

/// Writes the tags with the tag format of the output's own type (engine/tagtransfer.h).
void defaulttagtransfer(const TagFrame& tags, const std::string& outputPath);

/// What a job is built from besides the list, the manager and the front end.
struct JobParts {
    WriterLookup writers = &defaultwriter;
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

/// One conversion job. Created and started by the front end's main thread; reads the
/// list, `config` and `stopped` of `st`, writes statuses through the front end's main
/// thread. At its end it clears `st.busy` and calls TFrontEnd::jobEnded on its own
/// thread; do not destroy the job from inside jobEnded (the destructor joins).
class deco {
  public:
    static constexpr int32_t kBufferSize = THandOff::kBufferSize;

    deco(TFileList& list, const TDecManager& manager, TFrontEnd& frontend, ProcessState& st,
         JobParts parts = {});
    /// Waits for the job thread.
    ~deco();
    deco(const deco&) = delete;
    deco& operator=(const deco&) = delete;

    void Start();
    void WaitFor();

  private:
    void Execute();
    void convertentry(int ordinal);
    EntryStatus convertfile(const WriterClass& writer, int ordinal, std::string& reason);
    void showstatus(EntryStatus status, const std::string& reason = {});

    TFileList& list_;
    const TDecManager& manager_;
    TFrontEnd& frontend_;
    ProcessState& st_;
    JobParts parts_;
    std::thread thread_;

    TConfig config_;  // the settings as the main thread had them when the entry began
    int checkedcount_ = 0;
    double share_ = 0;
    std::unique_ptr<THandOff> handoff_;
    TFileEntry current_;
    std::string sourcepath_;
    std::string outputpath_;
};

/// The Convert command: refuses while `st.busy` ("Conversion already started"), when
/// the output folder is missing outside the same-folder mode, or on an empty list
/// (each with its message); otherwise computes `st.basepath` when `keepfolders` is set
/// (clearing config.keepfolder when it is empty), sets `busy` and starts a job. Main
/// thread. Null when refused.
std::unique_ptr<deco> Convert(TFileList& list, const TDecManager& manager, TFrontEnd& frontend,
                              ProcessState& st, bool keepfolders, JobParts parts = {});

}  // namespace sonomorph
