#pragma once
// TTTA: what a True Audio file's own header says, and the tags around it.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

/// Plain analyser. Owns the file's ID3v1, ID3v2 and APE tags.
class TTTA : public TTagSet {
  public:
    /// Every field 0, no tags.
    void Clear() { *this = TTTA(); }
    /// True when the header was found. Throws AnalyserFileError when the file cannot be
    /// opened; a file that is not True Audio keeps the cleared fields.
    bool ReadFromFile(const std::string& fileName);
    /// Seconds; 0 when the rate is 0.
    double Duration() const;
    /// kbit/s; 0 when the length is 0.
    double BitRate() const;

    int64_t FileSize = 0;
    uint16_t AudioFormat = 0;
    uint16_t Channels = 0;
    uint16_t BitsPerSample = 0;
    uint32_t SampleRate = 0;
    uint32_t DataLength = 0;  // sample frames
    uint32_t CRC32 = 0;
};

}  // namespace sonomorph
