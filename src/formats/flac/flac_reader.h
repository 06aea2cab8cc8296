#pragma once
// FLAC sources through the libFLAC stream decoder, one frame per block.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/flac/flac_info.h"
#include "formats/reader.h"

namespace sonomorph {

/// Delivers the file's own bit depth when it is 8, 16, 24 or 32; other depths come widened
/// to the next of these, shifted left so that the level is kept.
class TFLACReader : public TBasicDecoder {
  public:
    explicit TFLACReader(const std::string& fileName);
    ~TFLACReader() override;

    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    void getTags(TagFrame& tags) override { getFLACTags(analyser_, tags); }
    /// FLAC's own order is the WAVE order of the usual layouts; another layout is named
    /// by the WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment.
    uint32_t getChannelMask() override { return analyser_.channelMask(); }
    /// STREAMINFO's total sample count.
    int64_t getStatedFrames() override {
        return totalSamples_ > 0 ? static_cast<int64_t>(totalSamples_) : -1;
    }
    /// The errors libFLAC reported before a frame it decoded: lost sync, bad frame
    /// headers, CRC mismatches. Junk after the last frame (a tag) is no damage.
    std::string getDamage() override;

    /// Length in units of 100 ns, from the whole sample count.
    int64_t getDuration100ns() const { return duration100ns_; }

    /// Goes to a frame of the stream (a sample per channel): the next block starts with
    /// it. False when the stream cannot be sought (a mended file) or the frame is not
    /// found; the reader is then of no further use.
    bool seekToFrame(uint64_t frame);

  private:
    struct Callbacks;  // libFLAC's callbacks, in the .cpp
    struct Stream;     // the libFLAC stream decoder and, for a mended file, its input
    /// Starts the decoder on a mended stream: "fLaC", STREAMINFO marked last, then the
    /// file from the first audio frame the analyser found.
    bool initMended();

    TFLACfile analyser_;
    int64_t duration100ns_ = 0;
    uint64_t totalSamples_ = 0;
    uint32_t sourceBits_ = 0;  // bit depth in the stream
    int32_t shift_ = 0;        // left shift up to the delivered depth
    int32_t bytesPerSample_ = 0;
    std::unique_ptr<Stream> decoder_;
    uint32_t frameSamples_ = 0;
    bool seekFrame_ = false;  // a seek delivered the frame now in buffer_
    int32_t frameProgress_ = 0;
    uint64_t errors_ = 0;   // reported by libFLAC before a frame that decoded
    uint64_t pending_ = 0;  // reported since the last frame
};

/// The list facts of a FLAC file from its analyser alone, as its reader reports them;
/// none for a file the analyser does not read cleanly (the reader then decides).
std::optional<TSourceFacts> describeFlac(const std::string& fileName);

}  // namespace sonomorph
