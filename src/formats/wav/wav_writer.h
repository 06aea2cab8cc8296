#pragma once
// WAV writer: stores the PCM it receives unchanged behind a classic 44-byte RIFF/WAVE
// header, or behind an RF64 header when the data outgrows the 32-bit size fields.

#include <cstdint>
#include <memory>
#include <string>

#include "formats/writer.h"
#include "platform/wave_format.h"

namespace sonomorph {

class WAVwriter final : public Twriter {
  public:
    /// Largest RIFF size a classic header can state.
    static constexpr uint64_t kRiffSizeLimit = 0xFFFFFFFF;

    /// The writer table's constructor for this class; WAV output has no settings of its
    /// own beyond the layout.
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);

    /// Creates `path` with ".wav" for the layout `format`, replacing any file of that
    /// name. Above `riffSizeLimit` the finished file is RF64 (tests lower it). Throws
    /// WriterError.
    WAVwriter(const std::string& path, const WaveFormatEx& format,
              uint64_t riffSizeLimit = kRiffSizeLimit);
    ~WAVwriter() override;

    /// Appends the block; returns its size. Throws WriterError when the bytes cannot
    /// all be written (a full disk), so a short file is never passed off as complete.
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }

  protected:
    void complete() override;

  private:
    class Descriptor {
      public:
        explicit Descriptor(int fd = -1) : fd_(fd) {}
        ~Descriptor() { reset(); }
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const { return fd_; }
        /// Closes now; false when the close reports an error.
        bool reset();

      private:
        int fd_;
    };

    void writeAt(uint64_t offset, const uint8_t* data, size_t size);
    void moveDataForward(uint64_t by);

    std::string fileName_;
    WaveFormatEx format_;
    uint64_t headerSize_;  // bytes in front of the samples (before RF64 moves them)
    uint64_t dataBytes_ = 0;
    uint64_t riffSizeLimit_;
    Descriptor file_;
};

}  // namespace sonomorph
