#pragma once
// TSNDReader: AIFF, AU, IFF/SVX, VOC, PVF, GSM, CAF and PARIS sources through libsndfile.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/reader.h"
#include "formats/snd/voc_view.h"

namespace sonomorph {

/// The format text of a libsndfile format code: a prefix named by its major type and,
/// after a space, the name of its subtype (either may be empty).
std::string sndFormatName(int format);

/// Delivers the source's own resolution: 8-bit unsigned for 8-bit sources, 24-bit packed
/// and 32-bit integer for those widths, 32-bit float (format tag 3) for float and double
/// data, and 16 bits for everything else (16-bit PCM and the compressed encodings).
class TSNDReader : public TBasicDecoder {
  public:
    explicit TSNDReader(const std::string& fileName);

    /// Blocks of up to 8192 sample frames (fewer for more than eight channels).
    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    uint16_t getFormatTag() override { return sampleType_ == kSampleFloat ? 3 : 1; }
    /// The ID3 chunk's tags (and in a WAVE file those of its LIST/INFO chunk).
    void getTags(TagFrame& tags) override;
    /// The speakers of the file's channel map (CAF and AIFF "chan" chunks), the channels
    /// put in their WAVE order; 0 without a map.
    uint32_t getChannelMask() override { return mask_; }

    static constexpr int kFramesPerRead = 8192;
    /// Samples of all channels in one block at most: a header stating hundreds of
    /// channels must not make a small file allocate tens of megabytes.
    static constexpr int kMaxSamplesPerRead = 65536;

  private:
    struct Close {
        void operator()(SNDFILE* handle) const { sf_close(handle); }
    };

    /// Reads up to framesPerRead_ frames into buffer_ at the delivered width.
    sf_count_t readFrames();
    /// The speakers libsndfile's channel map names, and the order that puts them in the
    /// WAVE order.
    void readChannelMap();

    SF_INFO info_{};
    std::unique_ptr<VocView> view_;  // VOC files are read through it; outlives Handle
    std::unique_ptr<SNDFILE, Close> handle_;
    std::vector<int32_t> wide_;  // 32-bit staging for the 8- and 24-bit packings
    int64_t position_ = 0;       // frames delivered
    int32_t framesPerRead_ = kFramesPerRead;
    uint32_t mask_ = 0;
    std::vector<int32_t> order_;    // for each WAVE channel, its channel in the file
    std::vector<uint8_t> ordered_;  // a block in the WAVE order
};

}  // namespace sonomorph
