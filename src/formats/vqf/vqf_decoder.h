#pragma once
// The TwinVQ decoder behind the call shapes the TwinVQ reader uses: open a file, read
// decoded samples, close; FFmpeg's VQF demuxer and TwinVQ decoder underneath. Each
// decoder keeps its own state, so any number may be open at once.

#include <cstdint>
#include <memory>
#include <string>

namespace sonomorph {

/// One open TwinVQ stream. Not shared between threads.
class VQFdecoder {
  public:
    virtual ~VQFdecoder() = default;

    virtual bool isOpen() const = 0;
    virtual int32_t channels() const = 0;
    virtual int32_t sampleRate() const = 0;

    /// Fills `buffer` with up to `capacity` bytes of 16-bit interleaved PCM (whole sample
    /// frames; decoded samples that do not fit wait for the next call); returns the bytes
    /// written, 0 at the end. Throws ReaderError when the decoder keeps failing.
    virtual int32_t vqfdecode(uint8_t* buffer, int32_t capacity) = 0;
};

/// Opens `fileName` as a VQF file and nothing else; isOpen() tells whether it worked.
std::unique_ptr<VQFdecoder> openVQFdecoder(const std::string& fileName);

}  // namespace sonomorph
