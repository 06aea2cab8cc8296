#pragma once
// TMPEGplus: what a Musepack file's own header says (stream version 4 to 8, rate,
// channels, frame or sample count, encoder profile), and the tags around it.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

/// Plain analyser: Clear, then ReadFromFile. A file that is not Musepack keeps its
/// cleared fields (FileSize 0, which readers take as not valid). Owns the file's ID3v1,
/// ID3v2 and APE tags, read with it.
class TMPEGplus : public TTagSet {
  public:
    TMPEGplus() { Clear(); }

    void Clear();
    /// True when the file is Musepack (also kept in Valid).
    bool ReadFromFile(const std::string& fileName);

    /// kbit/s: the header's own figure (versions 4 and 5) or the audio bytes over the
    /// length, to the nearest whole number.
    int32_t BitRate() const;
    /// Seconds.
    double Duration() const;
    /// "Standard", "Insane", ... from the encoder profile; "n.a." where none is known.
    std::string ProfileName() const;

    bool Valid;
    int64_t FileSize;
    int StreamVersion;  // x 10: 40, 50, 60, 70, 71 or 80
    int32_t SampleRate;
    int ChannelMode;      // 1 stereo, 2 joint stereo (0 for version 8)
    int Channels;         // version 8 states it; older versions are always two channels
    uint32_t FrameCount;  // frames of 1152 samples (versions 4 to 7.1)
    uint64_t Samples;     // version 8: the audible sample frames
    int32_t HeaderBitRate;
    int Profile;  // index into the profile names; -1 when the file names none

  private:
    bool readVersion8(class TagFileReader& file, int64_t start);
};

}  // namespace sonomorph
