#pragma once
// The conversion job `deco`: walks the conversion list on its own thread and converts
// every checked entry through reader, sample converter, hand-off thread and writer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "decoders/reader.h"
#include "encoders/maker.h"
#include "engine/event.h"
#include "engine/filelist.h"
#include "platform/config.h"
#include "platform/rounding.h"
#include "tags/tagframe.h"

namespace sonomorph {

class TDecManager;
class TFrontEnd;
class TSampleConverter;
class WThread;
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
inline constexpr const char* kStatusProcessing = "Processing...";
inline constexpr const char* kStatusDone = "Done!";
/// A status that begins with "Done!": the file was converted (a writer's notice may follow).
inline bool isDoneStatus(std::string_view status) { return status.starts_with(kStatusDone); }
inline constexpr const char* kStatusFailed = "Failed!";
inline constexpr const char* kStatusCanceled = "Canceled";

/// One conversion job. Created and started by the front end's main thread; reads the
/// list, `config` and `stopped` of `st`, writes statuses through the front end's main
/// thread. At its end it clears `st.busy` and calls TFrontEnd::jobEnded on its own
/// thread; do not destroy the job from inside jobEnded (the destructor joins).
class deco {
  public:
    static constexpr int32_t kBufferSize = 2097152;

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
    void convertfile(const std::string& source, int ordinal);
    void convertblocks(int ordinal);
    void pump(const uint8_t* block, int32_t size);
    void handoffblock(int32_t size);
    void converterfailed();
    void finishfile();
    void releaseafterror() noexcept;
    void showstatus();
    void writeblock();

    TFileList& list_;
    const TDecManager& manager_;
    TFrontEnd& frontend_;
    ProcessState& st_;
    JobParts parts_;
    std::thread thread_;

    TConfig config_;             // the settings as the main thread had them when the entry began
    WaveFormatEx outputformat_;  // negotiated for the current entry
    std::vector<uint8_t> handoff_;
    std::vector<uint8_t> staging_;
    int32_t handoffsize_ = 0;
    std::atomic<bool> failed_{false};
    int checkedcount_ = 0;
    double share_ = 0;
    TEvent dataready_{false, false};
    TEvent writeridle_{true, false};
    std::unique_ptr<WThread> wthread_;

    std::unique_ptr<TDecoder> decoder_;
    std::unique_ptr<TSampleConverter> converter_;
    std::unique_ptr<Twriter> writer_;
    bool converting_ = false;
    bool outputpartial_ = false;  // a writer made the output and has not completed it
    std::string statustext_;
    std::string writernotice_;  // the finished writer's Notice
    TagFrame tags_;
    std::string decoderpath_;
    std::string sourcepath_;
    std::string outputpath_;
    std::string outputfolder_;
    TFileEntry current_;
};

/// The Convert command: refuses while `st.busy` ("Conversion already started"), when
/// the output folder is missing outside the same-folder mode, or on an empty list
/// (each with its message); otherwise computes `st.basepath` when `keepfolders` is set
/// (clearing config.keepfolder when it is empty), sets `busy` and starts a job. Main
/// thread. Null when refused.
std::unique_ptr<deco> Convert(TFileList& list, const TDecManager& manager, TFrontEnd& frontend,
                              ProcessState& st, bool keepfolders, JobParts parts = {});

}  // namespace sonomorph
