#pragma once
// TAPEReader: Monkey's Audio sources, decoded through the Monkey's Audio library calls.

#include <memory>
#include <string>
#include <vector>

#include "formats/ape/ape_decompress.h"
#include "formats/ape/ape_info.h"
#include "formats/reader.h"

namespace sonomorph {
struct FFmpegModule;
}

namespace sonomorph {

/// Claims ".ape". Channels, bits, length, format text and tags come from the file's own
/// header (TMonkey); sample rate, block size and block count from the decompressor.
class TAPEReader : public TBasicDecoder {
  public:
    explicit TAPEReader(const std::string& fileName);
    ~TAPEReader() override;

    /// Blocks of 10,000 sample frames; the last one shorter.
    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    /// Asked of the decompressor at each call.
    int32_t getSampleRate() override;
    void getTags(TagFrame& tags) override;
    /// The total the header states.
    int64_t getStatedFrames() override { return totalBlocks_ > 0 ? totalBlocks_ : -1; }
    /// A data request the decoder refused ends the stream early.
    std::string getDamage() override {
        return lastResult_ != 0 ? "a decoding error ended the stream" : "";
    }

    static constexpr int kBlocksPerRead = 10000;

  private:
    struct Destroy {
        const FFmpegModule* ffmpeg;
        void operator()(ape::Decompressor* handle) const;
    };

    TMonkey analyser_;
    const FFmpegModule* ffmpeg_ = nullptr;
    std::unique_ptr<ape::Decompressor, Destroy> decompressor_;
    int64_t position_ = 0;
    int lastResult_ = 0;
    int64_t totalBlocks_ = 0;
    int32_t blockAlign_ = 0;
    int32_t retrieved_ = 0;
};

}  // namespace sonomorph
