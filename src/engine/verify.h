#pragma once
// Verification of a finished output: it is decoded again through the program's own
// readers and compared with what its writer was given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wave_format.h"

namespace sonomorph {

class TDecManager;
class TFrontEnd;

/// A 64-bit checksum of a PCM stream that depends neither on how the stream is cut into
/// blocks nor on the integer width that carries the samples: every integer sample counts
/// as its value scaled to 32 bits, so 8-bit samples and the same samples widened to 16
/// bits agree. Float samples count by their bits. One thread at a time.
class TPcmChecksum {
  public:
    /// The stream is summed up in chunks of this many frames, each on its own, so that
    /// pieces of it that start at chunk boundaries can be taken apart and joined.
    static constexpr uint64_t kChunkFrames = uint64_t{1} << 16;

    /// `sampleType` is a sample type code (1, 2, 4, 8 or 16); another code counts the
    /// bytes as 8-bit samples.
    TPcmChecksum(int32_t sampleType, int32_t channels);

    void update(const uint8_t* data, size_t size);
    uint64_t value() const;
    /// Whole frames taken in so far.
    uint64_t frames() const { return samples_ / static_cast<uint64_t>(channels_); }
    /// Continues this stream with `later`, the checksum of what follows it. False, and
    /// nothing changes, unless this stream ends at a chunk boundary and both have one layout.
    bool append(const TPcmChecksum& later);

  private:
    void add(const uint8_t* samples, size_t count);
    void addinchunk(const uint8_t* samples, size_t count);
    template <typename Load>
    void addwith(const uint8_t* samples, size_t count, size_t width, Load load);
    void word(uint64_t w);
    uint64_t chunkdigest() const;
    void closechunk();

    static constexpr uint64_t kLaneSeeds[4] = {0x27D4EB2F165667C5ull, 0x165667B19E3779F9ull,
                                               0x85EBCA77C2B2AE63ull, 0x9E3779B97F4A7C15ull};

    int32_t type_;
    int32_t bytes_;
    int32_t channels_;
    uint64_t chunksamples_;  // samples in a whole chunk
    uint8_t partial_[4] = {};
    int32_t partialsize_ = 0;
    // Samples 2n and 2n + 1 of a chunk make its word n, which goes into lane n % 4: a
    // multiplication per two samples, and four independent chains that run side by side.
    uint64_t lanes_[4] = {kLaneSeeds[0], kLaneSeeds[1], kLaneSeeds[2], kLaneSeeds[3]};
    uint64_t words_ = 0;
    uint64_t pending_ = 0;          // the first sample of a word not yet complete
    bool halfword_ = false;         // whether there is one
    uint64_t inchunk_ = 0;          // samples of the chunk being taken in
    std::vector<uint64_t> chunks_;  // digests of the chunks completed
    uint64_t samples_ = 0;
};

/// Whether the writer of an output format index keeps every sample (the output-format
/// table's `lossless`).
bool losslessoutput(int32_t codec);

/// Frames a lossy codec's output may decode longer or shorter than its input: encoder
/// delay and the padding of its last frame, at the output rate.
int64_t lossytolerance(int32_t codec, int32_t rate);

/// What the writer of an output was given.
struct WrittenPcm {
    int32_t codec = 0;      // output format index
    WaveFormatEx format;    // the layout it was given
    uint64_t frames = 0;    // how many frames
    uint64_t checksum = 0;  // TPcmChecksum of them in that layout
};

/// Decodes `output` with a reader of `manager` (constructed on the front end's main
/// thread) and compares it with `written`: a lossless output must give the same frames,
/// a lossy one must decode without error to about as many frames as it was given.
/// Empty when it passes, else why it does not. Runs on the job thread.
std::string verifyoutput(const TDecManager& manager, TFrontEnd& frontend, const std::string& output,
                         const WrittenPcm& written);

}  // namespace sonomorph
