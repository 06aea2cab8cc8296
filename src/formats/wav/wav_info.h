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

    void clear();
    /// False when the file cannot be opened or read (fields cleared); true otherwise,
    /// with Valid telling whether the header was recognised.
    bool readFromFile(const std::string& fileName);

    /// Name of the wave format tag ("Windows PCM", "GSM 6.10", ...); empty for tags
    /// without a name.
    std::string formatName() const;
    /// Seconds of audio the header describes; 0 when not valid. A compressed format's
    /// byte rate is often only an estimate (or wrong): its "fact" sample count, when
    /// there is one, gives the duration instead.
    double duration() const;

    bool valid = false;
    uint32_t formatSize = 0;  // size of the "fmt " chunk's data
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint64_t sampleCount = 0;  // size of the chunk after "fmt " / blockAlign
    uint32_t factSamples = 0;  // sample frames the "fact" chunk states; 0 when none
    uint64_t headerSize = 0;   // bytes before the audio data
    uint64_t fileSize = 0;     // RIFF size + 8, at most the file's length
    std::string fileName;
    double bitRate = 0;  // kbit/s
};

}  // namespace sonomorph
