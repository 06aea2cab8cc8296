#pragma once
// The TwinVQ decoder behind the call shapes the TwinVQ reader uses: open a file, read
// decoded samples, close; FFmpeg's VQF demuxer and TwinVQ decoder underneath. Each
// decoder keeps its own state, so any number may be open at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/ffmpeg.h"

namespace sonomorph {

/// One open TwinVQ stream. Not shared between threads.
class VQFdecoder {
  public:
    /// Opens `fileName` as a VQF file and nothing else; isOpen() tells whether it worked.
    explicit VQFdecoder(const std::string& fileName);

    bool isOpen() const { return codec_ != nullptr; }
    int32_t channels() const { return channelCount_; }
    int32_t sampleRate() const { return rate_; }

    /// Fills `buffer` with up to `capacity` bytes of 16-bit interleaved PCM (whole sample
    /// frames; decoded samples that do not fit wait for the next call); returns the bytes
    /// written, 0 at the end. Throws ReaderError when the decoder keeps failing.
    int32_t vqfdecode(uint8_t* buffer, int32_t capacity);

  private:
    /// Decodes the next frame into Pending; false at the end of the stream.
    bool decodeFrame();

    av::InputPtr format_;
    av::CodecPtr codec_;
    av::FramePtr frame_;
    std::unique_ptr<av::FrameDecoder> decoder_;
    int streamIndex_ = -1;
    int32_t channelCount_ = 0;
    int32_t rate_ = 0;
    bool ended_ = false;
    std::vector<uint8_t> pending_;  // decoded PCM not yet handed out
    size_t pendingAt_ = 0;
};

}  // namespace sonomorph
