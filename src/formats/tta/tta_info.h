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
    void clear() { *this = TTTA(); }
    /// True when the header was found. Throws AnalyserFileError when the file cannot be
    /// opened; a file that is not True Audio keeps the cleared fields.
    bool readFromFile(const std::string& fileName);
    /// Seconds; 0 when the rate is 0.
    double duration() const;
    /// kbit/s; 0 when the length is 0.
    double bitRate() const;

    int64_t fileSize = 0;
    uint16_t audioFormat = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint32_t dataLength = 0;  // sample frames
    uint32_t crc32 = 0;
};

}  // namespace sonomorph
