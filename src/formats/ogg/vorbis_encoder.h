#pragma once
// Encoder half of the Vorbis binding: float PCM in, finished Ogg Vorbis bytes out, over
// libvorbis, libvorbisenc and libogg.

#include <cstdint>
#include <memory>
#include <vector>

namespace sonomorph {

/// What the encoder is configured with.
struct VorbisEncParams {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t minBitrate = 16000;  // bit/s
    int32_t nominalBitrate = 160000;
    int32_t maxBitrate = 500000;
    float quality = 0.5f;  // 0.0 to 1.0
    /// For each Vorbis channel, the input channel that goes there; empty: as they come.
    std::vector<int32_t> order;
};

class VorbisEncoder;
struct VorbisEncoderDeleter {
    void operator()(VorbisEncoder* encoder) const;
};
using VorbisEncHandle = std::unique_ptr<VorbisEncoder, VorbisEncoderDeleter>;

/// 0 on success, with `handle` holding the new encoder. `samplesPerCall` is how many
/// frames are handed to the analysis at a time.
int32_t vbEncOpen(const VorbisEncParams& params, int32_t samplesPerCall, VorbisEncHandle& handle);
/// Encodes `count` interleaved float values (all channels; little-endian, any alignment).
/// `output` receives the Ogg bytes produced by this call (the headers come with the first
/// call); it grows as needed, so a call never overflows it. A partial frame at the end
/// is kept for the next call. 0 on success.
int32_t vbEncWriteFloat(VorbisEncoder& encoder, int32_t count, const uint8_t* samples,
                        std::vector<uint8_t>& output);
/// Ends the stream: `output` receives its last bytes. The encoder is freed. 0 on success.
int32_t vbEncClose(VorbisEncHandle& handle, std::vector<uint8_t>& output);

}  // namespace sonomorph
