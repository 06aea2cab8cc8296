#pragma once
// TWAVPackfile: what a WavPack file's own header says (version 4 block header, or the
// RIFF wrapper of version 3), and its APE tag.

#include <cstdint>
#include <string>

#include "tags/ape_tag.h"
#include "tags/tag_frame.h"

namespace sonomorph {

class TagFileReader;

/// Plain analyser. Owns the file's APE tag.
class TWAVPackfile {
  public:
    TWAVPackfile() { clear(); }
    void clear();
    /// True when a WavPack header was found. Throws AnalyserFileError when the file
    /// cannot be opened; a file that is not WavPack keeps the cleared fields.
    bool readFromFile(const std::string& fileName);
    /// Seconds; 0 when the file does not say.
    double duration() const;
    /// kbit/s.
    double bitRate() const { return bitRate_; }
    /// Its tags are the APE tag's.
    void getTags(TagFrame& tags) const;

    int64_t fileSize;
    uint16_t version;  // of the block (4) or of the version 3 header
    int32_t channels;
    int32_t sampleRate;
    int64_t samples;  // sample frames; 0 when the file does not say

    TAPETag apeTag;

  private:
    double bitRate_;

    bool readBlockHeader(const std::string& header, int64_t tagSize);
    bool readRiff(TagFileReader& file, int64_t tagSize);
};

}  // namespace sonomorph
