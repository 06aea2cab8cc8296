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

    TCDAtrack() { clear(); }
    void clear();
    bool readFromFile(const std::string& fileName);
    /// Seconds.
    double duration() const { return static_cast<double>(length) / kSectorsPerSecond; }

    bool valid;
    uint16_t track;
    uint32_t start;   // first sector on the disc (logical, without the 2-second lead-in)
    uint32_t length;  // sectors
    double position;  // seconds from the start of the disc
};

}  // namespace sonomorph
