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
    bool Found = false;
    int64_t Position = 0;  // in the file
    uint16_t Size = 0;     // frame length in bytes
    std::array<uint8_t, 4> Data{};
    uint8_t VersionID = 1;  // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5, 1 reserved
    uint8_t LayerID = 0;    // 3 = Layer I, 2 = Layer II, 1 = Layer III
    bool ProtectionBit = false;
    uint8_t BitRateID = 0;
    uint8_t SampleRateID = 3;
    bool PaddingBit = false;
    bool PrivateBit = false;
    uint8_t ModeID = 4;  // 3 = single channel
    uint8_t ModeExtensionID = 4;
    bool CopyrightBit = false;
    bool OriginalBit = false;
    uint8_t EmphasisID = 2;

    /// Empty, with header fields that match no real frame.
    void Clear() { *this = FrameData(); }
};

/// The Xing or VBRI header of the first frame.
struct VBRData {
    bool Found = false;
    std::string ID;  // "Xing" or "VBRI"
    uint32_t Frames = 0;
    uint32_t Bytes = 0;
    /// The frame count of the "Info" header an encoder (LAME, FFmpeg) puts into a
    /// constant-bit-rate file in the Xing header's place; it makes no VBR header.
    uint32_t InfoFrames = 0;

    void Clear() { *this = VBRData(); }
};

/// Plain analyser object owning the file's ID3v1, ID3v2 and APE tag objects (the APE
/// tag is not read here). Not shared between threads.
class TMPEGaudio : public TTagSet {
  public:
    TMPEGaudio() = default;

    void Clear();
    /// Reads the tags and looks for the first frame. True when the file could be read;
    /// FileSize stays 0 when no frame was found (the file is then not MPEG audio).
    bool ReadFromFile(const std::string& fileName);

    /// kbit/s: the average from the VBR header when it counts frames, else the first
    /// frame's.
    int32_t BitRate() const;
    /// Seconds; 0 when no frame was found.
    double Duration() const;
    /// 1 for single channel mode, else 2.
    int32_t Channels() const;
    /// Hz; 0 when no frame was found.
    int32_t SampleRate() const;

    int64_t FileSize = 0;
    FrameData Frame;
    VBRData VBR;
    int64_t AudioStart = 0;
    int64_t AudioEnd = 0;
};

}  // namespace sonomorph
