#pragma once
// TOptimFrog: what an OptimFROG file's own header says, and the tags around it.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

/// Plain analyser. Owns the file's ID3v1, ID3v2 and APE tags.
class TOptimFrog : public TTagSet {
  public:
    TOptimFrog() { Clear(); }
    void Clear();
    /// True when the header was found. Throws AnalyserFileError when the file cannot be
    /// opened; a file that is not OptimFROG keeps the cleared fields.
    bool ReadFromFile(const std::string& fileName);

    /// Channels from the channel mode (0 mono, 1 stereo).
    int32_t Channels() const { return ChannelMode + 1; }
    /// Sample frames: the stored sample count covers every channel.
    uint64_t Samples() const;
    /// Seconds; 0 when the rate is 0.
    double Duration() const;
    /// kbit/s to the nearest whole number; 0 for an empty file.
    int64_t BitRate() const;

    int64_t FileSize;
    uint32_t Size;  // of the header block
    uint32_t Length;
    uint16_t HiLength;
    uint8_t SampleType;
    uint8_t ChannelMode;
    uint32_t SampleRate;
    uint16_t EncoderID;
    uint8_t CompressionID;
};

}  // namespace sonomorph
