#pragma once
// WAV file analyser: the wave format name and the duration from a file's RIFF header.

#include <cstdint>
#include <string>

namespace sonomorph {

/// Reads the fixed RIFF header (the "fmt " chunk first, as nearly every writer puts
/// it) of a RIFF/WAVE or RF64 file. Plain fields, no tags; never writes. One thread at a
/// time.
class TWAVfile {
  public:
    TWAVfile() = default;

    void Clear();
    /// False when the file cannot be opened or read (fields cleared); true otherwise,
    /// with Valid telling whether the header was recognised.
    bool ReadFromFile(const std::string& fileName);

    /// Name of the wave format tag ("Windows PCM", "GSM 6.10", ...); empty for tags
    /// without a name.
    std::string FormatName() const;
    /// Seconds of audio the header describes; 0 when not valid. A compressed format's
    /// byte rate is often only an estimate (or wrong): its "fact" sample count, when
    /// there is one, gives the duration instead.
    double Duration() const;

    bool Valid = false;
    uint32_t FormatSize = 0;  // size of the "fmt " chunk's data
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SampleRate = 0;
    uint32_t BytesPerSecond = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint64_t SampleCount = 0;  // size of the chunk after "fmt " / BlockAlign
    uint32_t FactSamples = 0;  // sample frames the "fact" chunk states; 0 when none
    uint64_t HeaderSize = 0;   // bytes before the audio data
    uint64_t FileSize = 0;     // RIFF size + 8, at most the file's length
    std::string FileName;
    double BitRate = 0;  // kbit/s
};

}  // namespace sonomorph
