#pragma once
// One entry's conversion: its reader, sample converter, hand-off to the writer thread,
// writer and output path, from the opened source to the completed output.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event.h"
#include "engine/loudness.h"
#include "engine/sample_converter.h"
#include "engine/verify.h"
#include "formats/output_table.h"
#include "formats/reader.h"
#include "platform/config.h"
#include "platform/wave_format.h"
#include "tags/tag_frame.h"

namespace sonomorph {

class TDecManager;
class TFrontEnd;
class WThread;

/// What the job writes into a list entry; the list shows the text beside it.
/// Damaged: the output is complete for what could be read, but the source ended early
/// or had decoding errors.
enum class EntryStatus { Ready, Processing, Done, Failed, Canceled, Skipped, Damaged };

inline constexpr std::array<std::string_view, 7> kStatusTexts{
    "Ready", "Processing...", "Done!", "Failed!", "Canceled", "Skipped", "Done, source damaged"};

constexpr std::string_view statustext(EntryStatus status) {
    return kStatusTexts[static_cast<size_t>(status)];
}

/// Ends one entry as "Failed!"; what() says why.
class ConversionFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Frames a source may fall short of its stated length without being called damaged,
/// besides its largest block: an MP3's stated frames include the encoder's delay and
/// padding, which the decoder drops.
inline constexpr int64_t kShortfallSlack = 4608;

/// Why a source is damaged: it delivered `delivered` frames of the `stated` ones (-1:
/// none stated) at `rate` Hz, more than `block` (its largest block) and kShortfallSlack
/// short, or its reader met `readerdamage`. Empty for a whole source.
std::string sourcedamage(int64_t delivered, int64_t stated, int64_t block, int32_t rate,
                         const std::string& readerdamage);

/// The encoder hand-off of one running entry: the staging buffer the job converts into,
/// the hand-off buffer the writer thread reads, the events `dataready` and `writeridle`
/// and the thread `WThread` that runs the writer's Write. Blocks are gathered in the
/// staging buffer and handed off as one batch of at least kBatchSize bytes, so the
/// threads meet a few times a second rather than once per reader block; the two buffers
/// change roles at each hand-off instead of being copied. Created and used by one job
/// thread.
class THandOff {
  public:
    static constexpr int32_t kBufferSize = 2097152;
    /// Bytes gathered before a batch goes to the writer thread.
    static constexpr int32_t kBatchSize = 262144;

    /// Allocates the buffers and starts the writer thread.
    THandOff();
    /// Stops the writer thread.
    ~THandOff();
    THandOff(const THandOff&) = delete;
    THandOff& operator=(const THandOff&) = delete;

    /// The whole staging buffer; valid until the next hand-off. Only while no batch is
    /// gathered (after flush()).
    uint8_t* staging() { return staging_.get(); }

    /// Starts a file: no Write has failed yet, nothing is gathered.
    void begin();
    /// Where the next `size` bytes (at most kBufferSize) go; a batch they would not fit
    /// behind is handed to `writer` first.
    uint8_t* room(Twriter& writer, int32_t size);
    /// Free bytes behind the gathered batch.
    int32_t space() const { return kBufferSize - gathered_; }
    /// The `size` bytes put at room() join the batch; a batch of kBatchSize or more is
    /// handed to `writer`.
    void commit(Twriter& writer, int32_t size);
    /// Hands the gathered batch to `writer` on the writer thread: waits until that
    /// thread is idle first. Nothing is passed once a Write failed.
    void flush(Twriter& writer);
    /// Waits until the last batch passed has been written.
    void idle();
    /// Whether a Write failed since begin(); the reason is valid after idle().
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

  private:
    void write() noexcept;

    // Left uninitialised: pages no batch reaches never take memory.
    std::unique_ptr<uint8_t[]> staging_;
    std::unique_ptr<uint8_t[]> handoff_;
    int32_t gathered_ = 0;  // bytes of the batch in staging_
    int32_t handoffsize_ = 0;
    Twriter* writer_ = nullptr;
    std::atomic<bool> failed_{false};
    std::string failure_;  // written by the writer thread before it signals writeridle
    TEvent dataready_{false, false};
    TEvent writeridle_{true, true};
    std::unique_ptr<WThread> thread_;
};

/// One entry's conversion, on the job thread. The reader is constructed on the front
/// end's main thread and used here from then on. The destructor waits for the writer
/// thread, releases converter and writer and removes the output unless the writer
/// completed it, then releases the reader: a failure never leaves a partial file.
class TConversion {
  public:
    /// What a conversion works with besides its own state; all of it outlives it.
    struct Context {
        TFrontEnd& frontend;
        const TDecManager& manager;
        THandOff& handoff;
        const std::atomic<bool>& stopped;
        /// Holds the conversion between two blocks while its batch is paused; none: never.
        TPauseGate* pause = nullptr;
    };

    /// `config` is the entry's copy of the settings; `writer` the class it names;
    /// `output` the resolved output path.
    TConversion(Context context, const TConfig& config, const OutputFormatClass& writer,
                std::string source, std::string output);
    ~TConversion();
    TConversion(const TConversion&) = delete;
    TConversion& operator=(const TConversion&) = delete;

    /// Reads track `number` of the CUE sheet `sheet` (cue_album.h) instead of the whole
    /// source. Before open().
    void setcuetrack(std::string sheet, int32_t number) {
        cuesheet_ = std::move(sheet);
        cuetrack_ = number;
    }
    /// Opens the reader and negotiates the output layout. Throws ConversionFailed.
    void open();
    /// The source's tags, read by open(), with its pictures when cover art is carried.
    const TagFrame& tags() const { return tags_; }
    /// Pictures of the source left out: larger than the limit, or more than the
    /// output's tag format can hold.
    uint32_t skippedpictures() const { return skippedpictures_; }

    /// Converts the source into a completed output; returns early, with the output
    /// completed, when Stop is pressed. `progress` gets the file's percentage whenever
    /// it grows. Throws ConversionFailed for a file that failed; an exception of any
    /// other kind is unexpected and passes through with its own message.
    void convert(const std::function<void(int percent)>& progress);
    /// After convert: what the writer says the output differs in from what was asked.
    const std::string& notice() const { return notice_; }
    /// After convert: why the source is damaged (sourcedamage); empty for a whole one or
    /// a stopped conversion.
    const std::string& damage() const { return damage_; }
    /// After convert: the loudness of the PCM the writer was given, when the output's tags
    /// get loudness values (config.replaygain); null otherwise. The caller takes it.
    std::unique_ptr<TLoudnessMeter> takeLoudness() { return std::move(meter_); }
    /// After convert: the gain normalisation applied to the PCM (1 without it).
    double normalgain() const { return normalgain_; }

    /// With config.verify: convert() leaves the check of the output to the caller, who
    /// runs verifyoutput() on it with unverified() while the next file converts. Before
    /// convert().
    void deferverify() { deferverify_ = true; }
    /// After convert with deferverify(): what the writer was given, for verifyoutput();
    /// nothing without verify or for a stopped conversion.
    const std::optional<WrittenPcm>& unverified() const { return unverified_; }

  private:
    [[noreturn]] void fail(const std::string& reason);
    /// Makes the sample converter of a pass; none when it cannot be made (the first block
    /// then fails with its message).
    void makeconverter();
    std::string impossible() const;
    /// Waits here while the batch is paused: between two blocks, so nothing is half done.
    void pausepoint();
    /// The reader's next block; its failures end the entry.
    int32_t read(const uint8_t*& block, int32_t& size);
    /// Normalisation's first pass: decodes and converts the whole source, measures it and
    /// opens the source again for the pass that writes. Sets normalgain_.
    void prescan(const std::function<void(int percent)>& progress);
    void pump(const uint8_t* block, int32_t size);
    /// Adds the `size` bytes put at the hand-off's room() to the batch for the writer,
    /// after normalisation scaled them.
    void hand(uint8_t* data, int32_t size);
    void finish();
    void verify();

    Context context_;
    const TConfig& config_;
    const OutputFormatClass& writerclass_;
    std::string sourcepath_;
    std::string outputpath_;
    std::string cuesheet_;
    int32_t cuetrack_ = 0;
    std::string cuenote_;
    WaveFormatEx format_;
    TagFrame tags_;
    uint32_t skippedpictures_ = 0;
    std::unique_ptr<TDecoder> decoder_;
    bool converting_ = false;
    std::optional<TSampleConverter> converter_;  // none while converting_: impossible
    std::unique_ptr<Twriter> writer_;
    bool outputmade_ = false;  // the writer made the output file
    bool completed_ = false;   // and completed it
    std::string notice_;
    std::string damage_;
    int32_t framebytes_ = 1;                 // bytes of one frame of the reader's PCM
    int64_t delivered_ = 0;                  // frames the reader delivered
    int64_t largest_ = 0;                    // frames of its largest block
    std::optional<TPcmChecksum> checksum_;   // of the PCM given to the writer, to verify
    std::unique_ptr<TLoudnessMeter> meter_;  // of the PCM given to the writer
    double normalgain_ = 1.0;
    bool deferverify_ = false;
    std::optional<WrittenPcm> unverified_;
    int32_t sourcechannels_ = 0;
    uint32_t sourcemask_ = 0;
};

}  // namespace sonomorph
