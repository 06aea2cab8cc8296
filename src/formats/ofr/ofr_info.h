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
    void clear() { *this = TOptimFrog(); }
    /// True when the header was found. Throws AnalyserFileError when the file cannot be
    /// opened; a file that is not OptimFROG keeps the cleared fields.
    bool readFromFile(const std::string& fileName);

    /// Channels from the channel mode (0 mono, 1 stereo).
    int32_t channels() const { return channelMode + 1; }
    /// Sample frames: the stored sample count covers every channel.
    uint64_t samples() const;
    /// Seconds; 0 when the rate is 0.
    double duration() const;
    /// kbit/s to the nearest whole number; 0 for an empty file.
    int64_t bitRate() const;

    int64_t fileSize = 0;
    uint32_t size = 0;  // of the header block
    uint32_t length = 0;
    uint16_t hiLength = 0;
    uint8_t sampleType = 0;
    uint8_t channelMode = 0;
    uint32_t sampleRate = 0;
    uint16_t encoderID = 0;
    uint8_t compressionID = 0;
};

}  // namespace sonomorph
