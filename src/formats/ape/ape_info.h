#pragma once
// TMonkey: what a Monkey's Audio file's own header says (version, compression level,
// channels, bits, rate, length), and the tags around it.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

/// Plain analyser: Clear, then ReadFromFile. Any read error leaves it not valid. Owns the
/// file's ID3v1, ID3v2 and APE tags, read with it.
class TMonkey : public TTagSet {
  public:
    TMonkey() { Clear(); }

    void Clear();
    /// The file's validity (also kept in Valid).
    bool ReadFromFile(const std::string& fileName);

    /// "Fast", "Normal", "High", "Extra High", "Insane", "BrainDead", "Unknown" (level 0),
    /// or the level as decimal text when it names no table entry.
    std::string CompressionName() const;
    /// Seconds; 0 when the rate is 0.
    double Duration() const;

    int64_t FileSize;
    bool Valid;
    uint16_t Version;  // x 1000: 3990 is version 3.99
    uint16_t CompressionLevel;
    uint16_t FormatFlags;
    uint16_t Channels;
    uint32_t SampleRate;
    uint16_t BitsPerSample;
    uint32_t HeaderBytes;       // old header only: stored wave header bytes
    uint32_t TerminatingBytes;  // old header only
    uint32_t PeakLevel;         // old header only
    uint32_t BlocksPerFrame;
    uint32_t FinalFrameBlocks;
    uint32_t TotalFrames;
    int64_t TotalSamples;
};

}  // namespace sonomorph
