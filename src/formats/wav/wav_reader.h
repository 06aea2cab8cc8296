#pragma once
// Reader for ".wav" files: format name and duration from the WAV analyser, PCM from the
// wave stream layer (integer PCM and float as they are, other formats decoded).

#include <memory>
#include <string>
#include <vector>

#include "formats/reader.h"
#include "formats/wav/wave_stream.h"

namespace sonomorph {

class TWAVReader final : public TBasicDecoder {
  public:
    /// Throws WaveError when the file cannot be opened as a wave stream.
    explicit TWAVReader(const std::string& fileName);
    ~TWAVReader() override;

    int32_t readBlock(const uint8_t*& block, int32_t& size) override;
    /// The tag of the PCM delivered: 1 (integer) or 3 (IEEE float).
    uint16_t getFormatTag() override { return pcm_->pcmFormat().wFormatTag; }
    /// The data chunk's stated size in frames, for sample data that passes through.
    int64_t getStatedFrames() override;
    /// The frames the file holds of it.
    int64_t getPresentFrames() override;
    /// Coded sample data (ADPCM, ...) that ended before the size its chunk states.
    std::string getDamage() override;
    /// The ID3 chunk's tags (and in a WAVE file those of its LIST/INFO chunk).
    void getTags(TagFrame& tags) override;
    /// WAVE_FORMAT_EXTENSIBLE's channel mask when it names every channel.
    uint32_t getChannelMask() override;

    /// Size of the block buffer.
    static constexpr size_t kBufferSize = 65565;

  private:
    /// Integer PCM or float: the data is delivered as it stands.
    bool passesthrough() const;

    // Declared so that the PCM reader goes before its stream (and both before the buffer).
    std::unique_ptr<TFileWaveStream> stream_;
    std::unique_ptr<TPCMWaveReader> pcm_;
    uint64_t consumed_ = 0;
    uint64_t dataSize_ = 0;
};

}  // namespace sonomorph
