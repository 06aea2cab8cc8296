#pragma once
// TOptimFrog: what an OptimFROG file's own header says, and the tags around it.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

/// Plain analyser. Owns the file's ID3v1, ID3v2 and APE tags.
class TOptimFrog : public TTagSet {
  public:
    /// Every field 0, no tags.
    void Clear() { *this = TOptimFrog(); }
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

    int64_t FileSize = 0;
    uint32_t Size = 0;  // of the header block
    uint32_t Length = 0;
    uint16_t HiLength = 0;
    uint8_t SampleType = 0;
    uint8_t ChannelMode = 0;
    uint32_t SampleRate = 0;
    uint16_t EncoderID = 0;
    uint8_t CompressionID = 0;
};

}  // namespace sonomorph
