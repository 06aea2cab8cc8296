#pragma once
// Windows Media Audio sources: FFmpeg's ASF demuxer and WMA decoders through the media
// layer; duration, bit rate, tags and the protection flag from our own ASF header code.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/reader.h"
#include "media/ffmpeg.h"

namespace sonomorph {

/// Delivers integer PCM: 16 bits, or 24 or 32 where the stream's decoder gives more.
/// Why a protected WMA file is neither read nor converted.
inline constexpr std::string_view kProtectedWMA = "WMA file protected and can not be converted!";

/// kProtectedWMA for a readable WMA file that is protected; empty for any other file.
std::string wmaProtection(const std::string& fileName);

class TWMAReader : public TBasicDecoder {
  public:
    static std::unique_ptr<TDecoder> createForFile(const std::string& fileName);
    /// Throws ReaderError "WMA file protected and can not be converted!" for protected
    /// files.
    explicit TWMAReader(const std::string& fileName);

    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    int32_t getProgress() override { return progress_; }
    void getTags(TagFrame& tags) override { tags = tags_; }
    /// The packets the decoder refused and skipped.
    std::string getDamage() override { return decodingerrors(rejected_); }

  private:
    /// Opens the last audio stream of the file and its decoder; false when it cannot be
    /// decoded.
    bool open(const std::string& fileName);
    /// The PCM of the next decoded frame into block_; false at the end.
    bool decodeNext();

    av::InputPtr input_;
    av::CodecPtr codec_;
    av::FramePtr frame_;
    av::SwrPtr resampler_;
    std::unique_ptr<av::FrameDecoder> decoder_;
    int stream_ = -1;
    std::vector<uint8_t> wide_;   // 32-bit samples before 24-bit packing
    std::vector<uint8_t> block_;  // the PCM readBlock hands out
    int64_t samplesOut_ = 0;
    int64_t blockTime_ = 0;  // start of the last block, 100 ns units
    double durationSeconds_ = 0;
    int32_t progress_ = 0;
    uint64_t rejected_ = 0;
    bool ended_ = false;
    TagFrame tags_;
};

}  // namespace sonomorph
