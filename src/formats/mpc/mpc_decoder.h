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
    /// Opens `fileName`; isOpen() tells whether the library accepted it.
    explicit MPCdecoder(const std::string& fileName);
    ~MPCdecoder();
    MPCdecoder(const MPCdecoder&) = delete;
    MPCdecoder& operator=(const MPCdecoder&) = delete;

    bool isOpen() const { return demux_ != nullptr; }
    int32_t channels() const { return isOpen() ? static_cast<int32_t>(info_.channels) : 0; }
    int32_t sampleRate() const { return isOpen() ? static_cast<int32_t>(info_.sample_freq) : 0; }
    /// Sample frames the stream states it holds.
    int64_t totalSamples() const { return total_; }

    /// Decodes whole frames into `buffer` as 16-bit interleaved PCM while at least one
    /// more frame fits in `capacity` bytes; returns the bytes written, 0 at the end.
    /// Throws ReaderError when the stream is damaged before its stated end.
    int32_t mpcReadSamples(uint8_t* buffer, int32_t capacity);

  private:
    mpc_reader reader_{};
    bool readerOpen_ = false;
    mpc_demux* demux_ = nullptr;
    mpc_streaminfo info_{};
    int64_t total_ = 0;
    int64_t delivered_ = 0;
    bool ended_ = false;
    int emptyFrames_ = 0;
    static constexpr int kMaxEmptyFrames = 1024;
    std::vector<MPC_SAMPLE_FORMAT> frame_;
};

}  // namespace sonomorph
