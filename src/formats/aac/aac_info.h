#pragma once
// TAACfile: raw AAC files (ADIF or ADTS): header type, version, profile, channels, sample
// rate, bit rate and duration, and the ID3v1, ID3v2 and APE tags around the audio.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

class TagFileReader;

/// Plain analyser: Clear, then ReadFromFile. Any read error leaves it not valid.
class TAACfile : public TTagSet {
  public:
    enum HeaderType { kUnknown = 0, kADIF = 1, kADTS = 2 };

    TAACfile() { Clear(); }

    void Clear();
    /// The file's validity (also kept in Valid).
    bool ReadFromFile(const std::string& fileName);

    /// "Unknown", "MPEG-2", "MPEG-4".
    std::string VersionName() const;
    /// "Unknown", "AAC Main", "AAC LC", "AAC SSR", "AAC LTP".
    std::string ProfileName() const;
    /// Seconds, from the bit rate; 0 when the file was not read whole.
    double Duration() const { return duration_; }

    /// The most ADTS frames looked at to measure a variable bit rate.
    static constexpr int kMaxFrames = 1000;

    int64_t FileSize;
    bool Valid;
    int HeaderTypeID;  // HeaderType
    int VersionID;     // 0 unknown, 1 MPEG-2, 2 MPEG-4
    int ProfileID;     // 0 unknown, 1 Main, 2 LC, 3 SSR, 4 LTP
    int Channels;
    int SampleRate;
    int BitRate;  // bit/s
    bool VBR;

  private:
    double duration_ = 0;

    void readADIF(const std::string& head);
    void readADTS(TagFileReader& file, int64_t audioStart);
};

}  // namespace sonomorph
