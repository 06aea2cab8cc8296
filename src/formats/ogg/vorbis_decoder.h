#pragma once
// Decoder half of the Vorbis binding: open an Ogg Vorbis file, read 16-bit interleaved
// PCM from it block by block, close it. The encoder half lives with the Ogg writer.

#include <cstdint>
#include <memory>
#include <string>

namespace sonomorph {

/// The state of one decoding: the library's file state, and the length and position of
/// the decoding in samples per channel. Closed on destruction.
class VorbisDecContext {
  public:
    VorbisDecContext();
    ~VorbisDecContext();
    VorbisDecContext(const VorbisDecContext&) = delete;
    VorbisDecContext& operator=(const VorbisDecContext&) = delete;

    int64_t total = 0;
    int64_t position = 0;
    uint64_t holes = 0;  // gaps in the data the library reported (lost or damaged pages)
    int32_t channels = 0;
    int32_t sampleRate = 0;

  private:
    friend int32_t vbDecOpen(VorbisDecContext&, const std::string&);
    friend int32_t vbDecRead(VorbisDecContext&, uint8_t*, int32_t, int32_t&);
    friend void vbDecClose(VorbisDecContext&);
    struct File;  // the library's file state, in the .cpp
    std::unique_ptr<File> file_;
};

/// 0 when the file can be decoded. Chained streams whose parts differ in channels or rate
/// are refused, since a reader's PCM layout never changes.
int32_t vbDecOpen(VorbisDecContext& context, const std::string& path);
/// 0 while data comes (`bytes` of 16-bit little-endian PCM are in `buffer`, at most
/// `capacity`), non-zero at the end of the stream or on an unrecoverable error.
int32_t vbDecRead(VorbisDecContext& context, uint8_t* buffer, int32_t capacity, int32_t& bytes);
void vbDecClose(VorbisDecContext& context);

}  // namespace sonomorph
