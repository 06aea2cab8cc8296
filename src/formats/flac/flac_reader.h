#pragma once
// FLAC sources through the libFLAC stream decoder, one frame per block.

#include <memory>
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

    int32_t ReadBlock(const uint8_t*& block, int32_t& size) override;
    void GetTags(TagFrame& tags) override { GetFLACTags(Analyser, tags); }
    /// STREAMINFO's total sample count.
    int64_t GetStatedFrames() override {
        return TotalSamples > 0 ? static_cast<int64_t>(TotalSamples) : -1;
    }
    /// The errors libFLAC reported before a frame it decoded: lost sync, bad frame
    /// headers, CRC mismatches. Junk after the last frame (a tag) is no damage.
    std::string GetDamage() override;

    /// Length in units of 100 ns, from the whole sample count.
    int64_t GetDuration100ns() const { return Duration100ns; }

    /// Goes to a frame of the stream (a sample per channel): the next block starts with
    /// it. False when the stream cannot be sought (a mended file) or the frame is not
    /// found; the reader is then of no further use.
    bool SeekToFrame(uint64_t frame);

  private:
    struct Callbacks;  // libFLAC's callbacks, in the .cpp
    struct Stream;     // the libFLAC stream decoder and, for a mended file, its input
    /// Starts the decoder on a mended stream: "fLaC", STREAMINFO marked last, then the
    /// file from the first audio frame the analyser found.
    bool initMended();

    TFLACfile Analyser;
    int64_t Duration100ns = 0;
    uint64_t TotalSamples = 0;
    uint32_t SourceBits = 0;  // bit depth in the stream
    int32_t Shift = 0;        // left shift up to the delivered depth
    int32_t BytesPerSample = 0;
    std::unique_ptr<Stream> Decoder;
    uint32_t FrameSamples = 0;
    bool SeekFrame = false;  // a seek delivered the frame now in buffer_
    int32_t FrameProgress = 0;
    uint64_t Errors = 0;   // reported by libFLAC before a frame that decoded
    uint64_t Pending = 0;  // reported since the last frame
};

}  // namespace sonomorph
