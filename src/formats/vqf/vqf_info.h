#pragma once
// TTwinVQ: what a TwinVQ (.vqf) file's own header says (channels, rate, bitrate,
// length) and its text chunks.

#include <cstdint>
#include <string>

namespace sonomorph {

/// Plain analyser: Clear, then ReadFromFile. Read errors leave it not valid; a file
/// that is not TwinVQ keeps its cleared fields.
class TTwinVQ {
  public:
    TTwinVQ() { Clear(); }

    void Clear();
    /// True when the file starts with "TWIN" (also kept in Valid).
    bool ReadFromFile(const std::string& fileName);

    /// Seconds, from the audio bytes over the bitrate.
    double Duration() const;

    bool Valid;
    int64_t FileSize;
    uint16_t HeaderSize;  // the header chunk's stated size
    int64_t AudioOffset;  // where the "DATA" chunk starts; 0 when the walk never met it
    int Channels;         // 0 for an unknown channel mode
    int32_t BitRate;      // kbit/s
    int32_t SampleRate;
    // Text chunks, trimmed, as UTF-8 (kept when they are valid UTF-8, else Latin-1).
    std::string Title;         // "NAME"
    std::string Comment;       // "COMT"
    std::string Author;        // "AUTH"
    std::string Copyright;     // "(c) "
    std::string OriginalFile;  // "FILE"
    std::string Album;         // "ALBM"
};

}  // namespace sonomorph
