#pragma once
// FLAC sources through the libFLAC stream decoder, one frame per block.

#include <FLAC/stream_decoder.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decoders/reader.h"
#include "tags/FLACfile.h"

namespace sonomorph {

/// Finishes, then deletes a libFLAC stream decoder.
struct FLACDecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const;
};
using FLACDecoderPtr = std::unique_ptr<FLAC__StreamDecoder, FLACDecoderDeleter>;

/// Delivers the file's own bit depth when it is 8, 16, 24 or 32; other depths come widened
/// to the next of these, shifted left so that the level is kept.
class TFLACReader : public TBasicDecoder {
  public:
    static std::unique_ptr<TDecoder> CreateForFile(const std::string& fileName);
    explicit TFLACReader(const std::string& fileName);

    int32_t ReadBlock(const uint8_t*& block, int32_t& size) override;
    int32_t GetProgress() override { return Progress; }
    void GetTags(TagFrame& tags) override { GetFLACTags(Analyser, tags); }

    /// Length in units of 100 ns, from the whole sample count.
    int64_t GetDuration100ns() const { return Duration100ns; }

  private:
    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*,
                                                        const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[],
                                                        void* client) noexcept;
    static void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                                 void* client) noexcept;
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus,
                              void*) noexcept {}
    static FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*,
                                                      FLAC__byte buffer[], size_t* bytes,
                                                      void* client) noexcept;
    static FLAC__bool eofCallback(const FLAC__StreamDecoder*, void* client) noexcept;
    /// Starts the decoder on a mended stream: "fLaC", STREAMINFO marked last, then the
    /// file from the first audio frame the analyser found.
    bool initMended();

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    template <typename Pack>
    void pack(size_t values, Pack put);

    std::string FileName;
    TFLACfile Analyser;
    std::vector<uint8_t> Buffer;
    int32_t Progress = 0;
    int32_t Produced = 0;
    int64_t Duration100ns = 0;
    uint64_t TotalSamples = 0;
    uint32_t SourceBits = 0;  // bit depth in the stream
    int32_t Shift = 0;        // left shift up to the delivered depth
    int32_t BytesPerSample = 0;
    FLACDecoderPtr Decoder;
    std::unique_ptr<std::FILE, FileCloser> Mended;  // the file, for a mended stream
    std::string MendedHead;                         // what comes before its audio
    size_t MendedHeadRead = 0;
    std::vector<int32_t> Samples;  // the last decoded frame, interleaved
    uint32_t FrameSamples = 0;
    int32_t FrameProgress = 0;
};

}  // namespace sonomorph
