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
    /// Opens `fileName` as a VQF file and nothing else; IsOpen() tells whether it worked.
    explicit VQFdecoder(const std::string& fileName);

    bool IsOpen() const { return Codec != nullptr; }
    int32_t Channels() const { return ChannelCount; }
    int32_t SampleRate() const { return Rate; }

    /// Fills `buffer` with up to `capacity` bytes of 16-bit interleaved PCM (whole sample
    /// frames; decoded samples that do not fit wait for the next call); returns the bytes
    /// written, 0 at the end. Throws ReaderError when the decoder keeps failing.
    int32_t vqfdecode(uint8_t* buffer, int32_t capacity);

  private:
    /// Decodes the next frame into Pending; false at the end of the stream.
    bool decodeFrame();

    av::InputPtr Format;
    av::CodecPtr Codec;
    av::FramePtr Frame;
    std::unique_ptr<av::FrameDecoder> Decoder;
    int StreamIndex = -1;
    int32_t ChannelCount = 0;
    int32_t Rate = 0;
    bool Ended = false;
    std::vector<uint8_t> Pending;  // decoded PCM not yet handed out
    size_t PendingAt = 0;
};

}  // namespace sonomorph
