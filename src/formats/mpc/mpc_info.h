#pragma once
// TMPEGplus: what a Musepack file's own header says (stream version 4 to 8, rate,
// channels, frame or sample count, encoder profile), and the tags around it.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

/// Plain analyser: Clear, then readFromFile. A file that is not Musepack keeps its
/// cleared fields (FileSize 0, which readers take as not valid). Owns the file's ID3v1,
/// ID3v2 and APE tags, read with it.
class TMPEGplus : public TTagSet {
  public:
    TMPEGplus() { clear(); }

    void clear();
    /// True when the file is Musepack (also kept in Valid).
    bool readFromFile(const std::string& fileName);

    /// kbit/s: the header's own figure (versions 4 and 5) or the audio bytes over the
    /// length, to the nearest whole number.
    int32_t bitRate() const;
    /// Seconds.
    double duration() const;
    /// "Standard", "Insane", ... from the encoder profile; "n.a." where none is known.
    std::string profileName() const;

    bool valid;
    int64_t fileSize;
    int streamVersion;  // x 10: 40, 50, 60, 70, 71 or 80
    int32_t sampleRate;
    int channelMode;      // 1 stereo, 2 joint stereo (0 for version 8)
    int channels;         // version 8 states it; older versions are always two channels
    uint32_t frameCount;  // frames of 1152 samples (versions 4 to 7.1)
    uint64_t samples;     // version 8: the audible sample frames
    int32_t headerBitRate;
    int profile;  // index into the profile names; -1 when the file names none

  private:
    bool readVersion8(class TagFileReader& file, int64_t start);
};

}  // namespace sonomorph
