#pragma once
// TTTA: what a True Audio file's own header says, and the tags around it.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

/// Plain analyser. Owns the file's ID3v1, ID3v2 and APE tags.
class TTTA : public TTagSet {
  public:
    TTTA() { Clear(); }
    void Clear();
    /// True when the header was found. Throws AnalyserFileError when the file cannot be
    /// opened; a file that is not True Audio keeps the cleared fields.
    bool ReadFromFile(const std::string& fileName);
    /// Seconds; 0 when the rate is 0.
    double Duration() const;
    /// kbit/s; 0 when the length is 0.
    double BitRate() const;

    int64_t FileSize;
    uint16_t AudioFormat;
    uint16_t Channels;
    uint16_t BitsPerSample;
    uint32_t SampleRate;
    uint32_t DataLength;  // sample frames
    uint32_t CRC32;
};

}  // namespace sonomorph
