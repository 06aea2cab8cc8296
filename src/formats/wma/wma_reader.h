#pragma once
// Windows Media Audio sources: decoded through the synchronous reader of the Windows
// Media layer; duration, bit rate, tags and the protection flag from the attributes.

#include <memory>
#include <string>
#include <vector>

#include "formats/reader.h"
#include "formats/wma/wma_runtime.h"
#include "formats/wma/wma_tags.h"

namespace sonomorph {

/// The reader object of one file and the facts of its decoded output 0.
class TWMhelper {
  public:
    ~TWMhelper();

    HRESULT OpenFile(const std::string& fileName);
    HRESULT FindStreams(IWMProfile& profile);
    /// Copies the next decoded sample into `destination` (at most `capacity` bytes) and
    /// sets `size`; `time` is the sample's presentation time in units of 10 ms.
    HRESULT ReadSample(uint8_t* destination, size_t capacity, int32_t& size, int64_t& time);

    std::shared_ptr<IWMSyncReader> Reader;
    std::shared_ptr<IWMOutputMediaProps> OutputProps;
    uint16_t AudioStream = 0;
    uint16_t VideoStream = 0;
    int32_t OutputRate = 0;
    int32_t OutputBits = 0;
    int32_t OutputChannels = 0;
    uint32_t OutputCount = 0;
    bool Compressed = false;
    uint64_t SampleTime = 0;  // 100 ns units
    std::shared_ptr<INSSBuffer> Sample;
};

class TWMAReader : public TDecoder {
  public:
    static std::unique_ptr<TDecoder> CreateForFile(const std::string& fileName);
    /// Throws ReaderError "WMA file protected and can not be converted!" for protected
    /// files, WMATagsError when the attributes cannot be read.
    explicit TWMAReader(const std::string& fileName);

    std::string GetFormatName() override { return FormatName; }
    int32_t GetDuration() override { return Duration; }
    int32_t ReadBlock(const uint8_t*& block, int32_t& size) override;
    int32_t GetProgress() override { return Progress; }
    void GetTags(TagFrame& tags) override { tags = Tags; }
    int32_t GetChannels() override { return Helper.OutputChannels; }
    int32_t GetSampleRate() override { return Helper.OutputRate; }
    int32_t GetBitsPerSample() override { return Helper.OutputBits; }
    int32_t GetSampleType() override;
    bool IsValid() override { return Valid; }
    uint16_t GetFormatTag() override { return 1; }

  private:
    std::string FileName;
    TWMhelper Helper;
    std::vector<uint8_t> Buffer;
    int32_t Progress = 0;
    int32_t Produced = 0;
    double DurationSeconds = 0;
    bool Valid = false;
    int64_t SampleTime = 0;  // 10 ms units
    TagFrame Tags;
    int32_t Duration = 0;
    std::string FormatName;
};

}  // namespace sonomorph
