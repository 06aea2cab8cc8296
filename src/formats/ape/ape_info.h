#pragma once
// TMonkey: what a Monkey's Audio file's own header says (version, compression level,
// channels, bits, rate, length), and the tags around it.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

/// Plain analyser: Clear, then readFromFile. Any read error leaves it not valid. Owns the
/// file's ID3v1, ID3v2 and APE tags, read with it.
class TMonkey : public TTagSet {
  public:
    TMonkey() { clear(); }

    void clear();
    /// The file's validity (also kept in Valid).
    bool readFromFile(const std::string& fileName);

    /// "Fast", "Normal", "High", "Extra High", "Insane", "BrainDead", "Unknown" (level 0),
    /// or the level as decimal text when it names no table entry.
    std::string compressionName() const;
    /// Seconds; 0 when the rate is 0.
    double duration() const;

    int64_t fileSize;
    bool valid;
    uint16_t version;  // x 1000: 3990 is version 3.99
    uint16_t compressionLevel;
    uint16_t formatFlags;
    uint16_t channels;
    uint32_t sampleRate;
    uint16_t bitsPerSample;
    uint32_t headerBytes;       // old header only: stored wave header bytes
    uint32_t terminatingBytes;  // old header only
    uint32_t peakLevel;         // old header only
    uint32_t blocksPerFrame;
    uint32_t finalFrameBlocks;
    uint32_t totalFrames;
    int64_t totalSamples;
};

}  // namespace sonomorph
