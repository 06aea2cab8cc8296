#pragma once
// Wave stream I/O: finds the format and the sample data of a RIFF/WAVE (or RF64) file
// and delivers that data as PCM, straight from the file for integer PCM and IEEE float,
// through the wave codec layer for every other format.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/reader.h"
#include "formats/wav/wave_codec.h"
#include "platform/wave_format.h"

namespace sonomorph {

/// Raised by the wave stream layer; carries one of the numbered texts below.
class WaveError : public ReaderError {
  public:
    using ReaderError::ReaderError;
};

namespace waveerror {
inline constexpr const char* kRead = "Error 09: Cannot read from file.";
inline constexpr const char* kNoChunk = "Error 12: Invalid multimedia file!";
inline constexpr const char* kNotWave = "Error 13: Not a wave file!";
inline constexpr const char* kNoFmt = "Error 14: Cannot find 'fmt' chunk!";
inline constexpr const char* kFmtSize = "Error 15: Abnormal 'fmt' size!";
inline constexpr const char* kFmtRead = "Error 16: Cannot read 'fmt' chunk!";
inline constexpr const char* kExtraSize = "Error 17: Cannot read 'waveformatex' length!";
inline constexpr const char* kExtra = "Error 18: Cannot read 'waveformatex'!";
inline constexpr const char* kAscend = "Error 20: Cannot ascend from 'fmt' chunk!";
inline constexpr const char* kSeekData = "Error 21: Cannot seek to data!";
inline constexpr const char* kInfo = "Error 22: Cannot get info!";
inline constexpr const char* kOpen = "Error 24: Cannot open file.";
inline constexpr const char* kOpenStream = "Error 25: Cannot open file stream.";
inline constexpr const char* kSuggest = "Error 26: Cannot suggest pcm format.";
inline constexpr const char* kOpenCodec = "Error 27: Cannot open acm stream.";
inline constexpr const char* kPrepare = "Error 28: Cannot prepare headers.";
inline constexpr const char* kSourceSize = "Error 30: Cannot recommend an acm stream size.";
inline constexpr const char* kConvert = "Error 34: Unable to convert sample.";
}  // namespace waveerror

/// A parsed wave stream positioned on its sample data. Sizes and offsets are 64-bit so
/// that RF64 files work; for RIFF files they never exceed 32 bits.
class TWaveStream {
  public:
    virtual ~TWaveStream() = default;
    TWaveStream(const TWaveStream&) = delete;
    TWaveStream& operator=(const TWaveStream&) = delete;

    /// The "fmt " record with its extra bytes (none for integer PCM and IEEE float).
    const WaveFormatRecord& format() const { return format_; }
    /// File offset of the first sample byte.
    uint64_t dataOffset() const { return dataOffset_; }
    /// Sample bytes present, cut to the end of the file, in whole blocks.
    uint64_t dataSize() const { return dataSize_; }
    /// The same before rounding down to whole blocks.
    uint64_t dataBytes() const { return dataBytes_; }
    /// Sample bytes the header states, even past the end of the file; 0 when it leaves
    /// the size open (0 or 0xFFFFFFFF, as streaming writers do).
    uint64_t statedBytes() const { return statedBytes_; }
    uint64_t fileSize() const { return fileSize_; }

    /// Reads up to `count` bytes at the current position; fewer at the end of the file.
    /// Throws WaveError (Error 09) when the read fails.
    size_t readData(uint8_t* buffer, size_t count);

  protected:
    TWaveStream() = default;

    /// Parses the RIFF structure through the primitives below and leaves the position
    /// on the first sample byte. Throws WaveError.
    void parse();

    /// Reads up to `count` bytes at the current position; -1 when the read fails.
    virtual int64_t readRaw(void* buffer, size_t count) = 0;
    virtual bool seekRaw(uint64_t offset) = 0;
    /// Length of the underlying file; -1 when unknown.
    virtual int64_t sizeRaw() = 0;

  private:
    struct Chunk {
        uint32_t id = 0;
        uint64_t size = 0;
        uint64_t dataOffset = 0;
    };

    size_t readAt(uint64_t offset, void* buffer, size_t count);
    bool readChunk(uint64_t offset, Chunk& chunk);
    bool findChunk(uint32_t id, uint64_t from, Chunk& chunk);

    WaveFormatRecord format_;
    uint64_t dataOffset_ = 0;
    uint64_t dataSize_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t statedBytes_ = 0;
    uint64_t fileSize_ = 0;
    bool rf64_ = false;
    uint64_t ds64DataSize_ = 0;
};

/// A wave stream over a file it opens and owns.
class TFileWaveStream final : public TWaveStream {
  public:
    /// Opens and parses the file. Throws WaveError.
    explicit TFileWaveStream(const std::string& fileName);

  protected:
    int64_t readRaw(void* buffer, size_t count) override;
    bool seekRaw(uint64_t offset) override;
    int64_t sizeRaw() override;

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    /// Sample data is read ahead in pieces this large: a few system calls a second
    /// instead of several per block.
    static constexpr size_t kReadAhead = 262144;

    std::unique_ptr<std::FILE, Closer> file_;
    bool streaming_ = false;      // parsed: reads go through the read-ahead buffer
    std::vector<uint8_t> ahead_;  // allocated at the first read of sample data
    size_t aheadPos_ = 0;
    size_t aheadLen_ = 0;
};

/// Delivers the PCM of a wave stream. Does not own the stream, which must outlive it.
class TPCMWaveReader {
  public:
    /// PCM bytes asked of one read.
    static constexpr int32_t kDstSize = 8192;

    /// Decides the PCM format and prepares the conversion. Throws WaveError.
    explicit TPCMWaveReader(TWaveStream& stream);
    ~TPCMWaveReader();
    TPCMWaveReader(const TPCMWaveReader&) = delete;
    TPCMWaveReader& operator=(const TPCMWaveReader&) = delete;

    /// The PCM that readPCM delivers: the source's own format for integer PCM and IEEE
    /// float, else what the codec layer decodes to (no extra bytes either way).
    const WaveFormatEx& pcmFormat() const { return pcmFormat_; }
    /// Source data bytes this reader consumes in all.
    uint64_t dataSize() const { return dataSize_; }

    /// Writes at most DstSize bytes of whole PCM frames into `buffer` and returns their
    /// number. `count` must be positive on entry (else nothing happens) and holds the
    /// source bytes consumed on return. The end shows as 0 consumed and 0 produced.
    /// Throws WaveError (Error 09, Error 34).
    int32_t readPCM(uint8_t* buffer, int32_t& count);

  private:
    TWaveStream& stream_;
    uint64_t dataSize_ = 0;
    WaveFormatEx pcmFormat_;
    std::unique_ptr<TWaveCodecStream> codec_;
    std::vector<uint8_t> srcBuffer_;
    uint32_t srcSize_ = 0;
    uint64_t position_ = 0;
};

}  // namespace sonomorph
