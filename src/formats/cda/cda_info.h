#pragma once
// TCDAtrack: the 44-byte RIFF "CDDA" record an audio CD track appears as (track number,
// start and length in sectors of 1/75 second).

#include <cstdint>
#include <string>

namespace sonomorph {

/// Plain analyser; any read error gives false and the cleared fields.
class TCDAtrack {
  public:
    static constexpr int32_t kSectorsPerSecond = 75;

    TCDAtrack() { Clear(); }
    void Clear();
    bool ReadFromFile(const std::string& fileName);
    /// Seconds.
    double Duration() const { return static_cast<double>(Length) / kSectorsPerSecond; }

    bool Valid;
    uint16_t Track;
    uint32_t Start;   // first sector on the disc (logical, without the 2-second lead-in)
    uint32_t Length;  // sectors
    double Position;  // seconds from the start of the disc
};

}  // namespace sonomorph
