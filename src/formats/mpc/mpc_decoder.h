#pragma once
// The Musepack decoding library (libmpcdec, stream versions 7 and 8) behind the call
// shapes the Musepack reader uses: open a file, read decoded samples, close. Each
// decoder keeps its own state, so any number may be open at once.

#include <mpc/mpcdec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonomorph {

/// One open Musepack stream. Not shared between threads.
class MPCdecoder {
  public:
    /// Opens `fileName`; IsOpen() tells whether the library accepted it.
    explicit MPCdecoder(const std::string& fileName);
    ~MPCdecoder();
    MPCdecoder(const MPCdecoder&) = delete;
    MPCdecoder& operator=(const MPCdecoder&) = delete;

    bool IsOpen() const { return Demux != nullptr; }
    int32_t Channels() const { return IsOpen() ? static_cast<int32_t>(Info.channels) : 0; }
    int32_t SampleRate() const { return IsOpen() ? static_cast<int32_t>(Info.sample_freq) : 0; }
    /// Sample frames the stream states it holds.
    int64_t TotalSamples() const { return Total; }

    /// Decodes whole frames into `buffer` as 16-bit interleaved PCM while at least one
    /// more frame fits in `capacity` bytes; returns the bytes written, 0 at the end.
    /// Throws ReaderError when the stream is damaged before its stated end.
    int32_t MPCreadsamples(uint8_t* buffer, int32_t capacity);

  private:
    mpc_reader Reader{};
    bool ReaderOpen = false;
    mpc_demux* Demux = nullptr;
    mpc_streaminfo Info{};
    int64_t Total = 0;
    int64_t Delivered = 0;
    bool Ended = false;
    int EmptyFrames = 0;
    static constexpr int kMaxEmptyFrames = 1024;
    std::vector<MPC_SAMPLE_FORMAT> Frame;
};

}  // namespace sonomorph
