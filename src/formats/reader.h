#pragma once
// The reader contract: one reader opens one source file when it is constructed and
// hands out its PCM block by block.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tags/tag_frame.h"

namespace sonomorph {

/// Sample type codes of the PCM a reader delivers (shared with the sample converter).
enum SampleType : int32_t {
    kSampleNone = 0,  // a bit depth outside 8, 16, 24, 32
    kSampleU8 = 1,
    kSampleS16 = 2,
    kSampleS24 = 4,
    kSampleS32 = 8,
    kSampleFloat = 16,
};

/// Raised while a reader is constructed; the manager absorbs it.
class ReaderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// What a list entry shows of a source before it is converted: the format text, the
/// length in whole seconds and the channel count, as its reader reports them.
struct TSourceFacts {
    std::string formatName;
    int32_t duration = 0;
    int32_t channels = 0;
};

/// Abstract reader. Constructed on the main thread, then used by one thread at a time.
/// A block returned by readBlock stays valid until the next readBlock or destruction.
/// Channels are interleaved in the WAVE order of the layout getChannelMask names.
class TDecoder {
  public:
    virtual ~TDecoder() = default;
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    virtual std::string getFormatName() = 0;
    /// Length in whole seconds.
    virtual int32_t getDuration() = 0;
    /// 0 and a block (possibly empty) while there is data; any other value at the end.
    virtual int32_t readBlock(const uint8_t*& block, int32_t& size) = 0;
    /// Percentage of the source consumed so far, 0 to 100.
    virtual int32_t getProgress() = 0;
    virtual void getTags(TagFrame& tags) = 0;
    virtual int32_t getChannels() = 0;
    virtual int32_t getSampleRate() = 0;
    virtual int32_t getBitsPerSample() = 0;
    virtual int32_t getSampleType() = 0;
    virtual bool isValid() = 0;
    virtual uint16_t getFormatTag() = 0;

    /// Sample frames the source's own header says it holds (-1: it says nothing). The
    /// conversion compares them with the frames readBlock delivered, so a source that
    /// ends early is told from a whole one. Readers whose decoder drops frames the header
    /// counts (encoder delay and padding) state them all the same; the comparison allows
    /// for that.
    virtual int64_t getStatedFrames() { return -1; }
    /// Sample frames the file holds as far as can be told without decoding it (-1: not
    /// without decoding): fewer than stated marks a file cut short before it is read.
    virtual int64_t getPresentFrames() { return -1; }
    /// Damage met while decoding so far (frames lost, sync lost, a missing end), as a short
    /// reason; empty while there was none.
    virtual std::string getDamage() { return {}; }
    /// Why a source that lists from its header cannot be converted at all (no decoder
    /// for it exists here), as the text the user sees; empty when it can be.
    virtual std::string getRefusal() { return {}; }
    /// Speaker positions of the channels as a WAVE channel mask (SPEAKER_* bits, in WAVE
    /// order); 0 when the source names none (the usual layout for its channel count).
    virtual uint32_t getChannelMask() { return 0; }

  protected:
    TDecoder() = default;
};

/// The base of every reader: the file, the block buffer, the progress and the facts of
/// the PCM layout and validity, answered from fields the reader fills in its constructor.
class TBasicDecoder : public TDecoder {
  public:
    int32_t getProgress() override { return progress_; }
    std::string getFormatName() override { return formatName_; }
    int32_t getDuration() override { return duration_; }
    int32_t getChannels() override { return channels_; }
    int32_t getSampleRate() override { return sampleRate_; }
    int32_t getBitsPerSample() override { return bitsPerSample_; }
    int32_t getSampleType() override { return sampleType_; }
    bool isValid() override { return valid_; }
    uint16_t getFormatTag() override { return 1; }
    /// Readers without a tag source report six empty strings.
    void getTags(TagFrame& tags) override { tags = TagFrame{}; }

  protected:
    TBasicDecoder() = default;
    explicit TBasicDecoder(const std::string& fileName) : fileName_(fileName) {}

    /// For readers that count the bytes of 16-bit PCM they delivered against the length
    /// their header states: that share of `seconds` at `sampleRate` and the reader's
    /// channels, rounded, at most 100. Unchanged while the rate or the length is 0.
    void measureProgress(int64_t deliveredBytes, double sampleRate, double seconds);

    std::string fileName_;
    /// Blocks handed out by readBlock point into it.
    std::vector<uint8_t> buffer_;
    int32_t progress_ = 0;
    std::string formatName_;
    int32_t duration_ = 0;
    int32_t channels_ = 0;
    int32_t sampleRate_ = 0;
    int32_t bitsPerSample_ = 0;
    int32_t sampleType_ = kSampleNone;
    bool valid_ = false;
};

/// The decoder manager's constructor of a reader class; may throw (the manager absorbs it).
template <class Reader>
std::unique_ptr<TDecoder> createReader(const std::string& fileName) {
    return std::make_unique<Reader>(fileName);
}

/// A sample type code in words ("16-bit integer", "32-bit float"); the code itself for
/// one outside the list.
std::string sampletypename(int32_t sampleType);

/// The sample type code of PCM with `bits` bits per sample. Only 32-bit samples may be
/// IEEE float (`isFloat`); other widths are always integer.
int32_t sampleTypeOf(int32_t bits, bool isFloat = false);

/// Lower-cased (A-Z only) extension of a file name including the dot: the text from
/// the last "." after the last "/" to the end; empty when there is none.
std::string fileExtension(std::string_view fileName);

/// Why `fileName` cannot be a source without opening it: "not a regular file" for a
/// FIFO, device, socket or folder (opening one could block or never end); empty for a
/// regular file or a name that does not exist (its reader says why).
std::string nonregularreason(const std::string& fileName);

/// "1 decoding error", "3 decoding errors"; empty for 0: the damage text of readers
/// that count what their decoder refused.
std::string decodingerrors(uint64_t count);

}  // namespace sonomorph
