#pragma once
// The reader contract: one reader opens one source file when it is constructed and
// hands out its PCM block by block.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tags/tagframe.h"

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

/// Abstract reader. Constructed on the main thread, then used by one thread at a time.
/// A block returned by ReadBlock stays valid until the next ReadBlock or destruction.
class TDecoder {
  public:
    virtual ~TDecoder() = default;
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    virtual std::string GetFormatName() = 0;
    /// Length in whole seconds.
    virtual int32_t GetDuration() = 0;
    /// 0 and a block (possibly empty) while there is data; any other value at the end.
    virtual int32_t ReadBlock(const uint8_t*& block, int32_t& size) = 0;
    /// Percentage of the source consumed so far, 0 to 100.
    virtual int32_t GetProgress() = 0;
    virtual void GetTags(TagFrame& tags) = 0;
    virtual int32_t GetChannels() = 0;
    virtual int32_t GetSampleRate() = 0;
    virtual int32_t GetBitsPerSample() = 0;
    virtual int32_t GetSampleType() = 0;
    virtual bool IsValid() = 0;
    virtual uint16_t GetFormatTag() = 0;

  protected:
    TDecoder() = default;
};

/// Common state of most readers: the PCM layout and validity facts, answered from
/// fields the concrete reader fills in its constructor.
class TBasicDecoder : public TDecoder {
  public:
    std::string GetFormatName() override { return formatName_; }
    int32_t GetDuration() override { return duration_; }
    int32_t GetChannels() override { return channels_; }
    int32_t GetSampleRate() override { return sampleRate_; }
    int32_t GetBitsPerSample() override { return bitsPerSample_; }
    int32_t GetSampleType() override { return sampleType_; }
    bool IsValid() override { return valid_; }
    uint16_t GetFormatTag() override { return 1; }
    /// Readers without a tag source report six empty strings.
    void GetTags(TagFrame& tags) override { tags = TagFrame{}; }

  protected:
    /// Derives the sample type from the bit depth for integer PCM.
    static int32_t integerSampleType(int32_t bits);

    std::string formatName_;
    int32_t duration_ = 0;
    int32_t channels_ = 0;
    int32_t sampleRate_ = 0;
    int32_t bitsPerSample_ = 0;
    int32_t sampleType_ = kSampleNone;
    bool valid_ = false;
};

/// Lower-cased (A-Z only) extension of a file name including the dot: the text from
/// the last "." after the last "/" to the end; empty when there is none.
std::string fileExtension(std::string_view fileName);

}  // namespace sonomorph
