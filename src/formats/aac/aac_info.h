#pragma once
// TAACfile: raw AAC files (ADIF or ADTS): header type, version, profile, channels, sample
// rate, bit rate and duration, and the ID3v1, ID3v2 and APE tags around the audio.

#include <cstdint>
#include <string>

#include "tags/tag_set.h"

namespace sonomorph {

class TagFileReader;

/// Plain analyser: Clear, then readFromFile. Any read error leaves it not valid.
class TAACfile : public TTagSet {
  public:
    enum HeaderType { kUnknown = 0, kADIF = 1, kADTS = 2 };

    TAACfile() { clear(); }

    void clear();
    /// The file's validity (also kept in Valid).
    bool readFromFile(const std::string& fileName);

    /// "Unknown", "MPEG-2", "MPEG-4".
    std::string versionName() const;
    /// "Unknown", "AAC Main", "AAC LC", "AAC SSR", "AAC LTP".
    std::string profileName() const;
    /// Seconds, from the bit rate; 0 when the file was not read whole.
    double duration() const { return duration_; }

    /// The most ADTS frames looked at to measure a variable bit rate.
    static constexpr int kMaxFrames = 1000;

    int64_t fileSize;
    bool valid;
    int headerTypeID;  // HeaderType
    int versionID;     // 0 unknown, 1 MPEG-2, 2 MPEG-4
    int profileID;     // 0 unknown, 1 Main, 2 LC, 3 SSR, 4 LTP
    int channels;
    int sampleRate;
    int bitRate;  // bit/s
    bool vbr;

  private:
    double duration_ = 0;

    void readADIF(const std::string& head);
    void readADTS(TagFileReader& file, int64_t audioStart);
};

}  // namespace sonomorph
