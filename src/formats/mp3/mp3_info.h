#pragma once
// MPEG audio analysis (MPEG-1, 2 and 2.5, Layers I to III): the first frame, its Xing
// or VBRI header, and from them bitrate, duration, channels and sample rate.

#include <array>
#include <cstdint>
#include <string>

#include "tags/tag_frame.h"
#include "tags/tag_set.h"

namespace sonomorph {

/// The first frame found and its header fields.
struct FrameData {
    bool found = false;
    int64_t position = 0;  // in the file
    uint16_t size = 0;     // frame length in bytes
    std::array<uint8_t, 4> data{};
    uint8_t versionID = 1;  // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5, 1 reserved
    uint8_t layerID = 0;    // 3 = Layer I, 2 = Layer II, 1 = Layer III
    bool protectionBit = false;
    uint8_t bitRateID = 0;
    uint8_t sampleRateID = 3;
    bool paddingBit = false;
    bool privateBit = false;
    uint8_t modeID = 4;  // 3 = single channel
    uint8_t modeExtensionID = 4;
    bool copyrightBit = false;
    bool originalBit = false;
    uint8_t emphasisID = 2;

    /// Empty, with header fields that match no real frame.
    void clear() { *this = FrameData(); }
};

/// The Xing or VBRI header of the first frame.
struct VBRData {
    bool found = false;
    std::string id;  // "Xing" or "VBRI"
    uint32_t frames = 0;
    uint32_t bytes = 0;
    /// The frame count of the "Info" header an encoder (LAME, FFmpeg) puts into a
    /// constant-bit-rate file in the Xing header's place; it makes no VBR header.
    uint32_t infoFrames = 0;

    void clear() { *this = VBRData(); }
};

/// Plain analyser object owning the file's ID3v1, ID3v2 and APE tag objects (the APE
/// tag is not read here). Not shared between threads.
class TMPEGaudio : public TTagSet {
  public:
    TMPEGaudio() = default;

    void clear();
    /// Reads the tags and looks for the first frame. True when the file could be read;
    /// FileSize stays 0 when no frame was found (the file is then not MPEG audio).
    bool readFromFile(const std::string& fileName);

    /// kbit/s: the average from the VBR header when it counts frames, else the first
    /// frame's.
    int32_t bitRate() const;
    /// Seconds; 0 when no frame was found.
    double duration() const;
    /// 1 for single channel mode, else 2.
    int32_t channels() const;
    /// Hz; 0 when no frame was found.
    int32_t sampleRate() const;

    int64_t fileSize = 0;
    FrameData frame;
    VBRData vbr;
    int64_t audioStart = 0;
    int64_t audioEnd = 0;
};

}  // namespace sonomorph
