#pragma once
// TTwinVQ: what a TwinVQ (.vqf) file's own header says (channels, rate, bitrate,
// length) and its text chunks.

#include <cstdint>
#include <string>

namespace sonomorph {

/// Plain analyser: Clear, then readFromFile. Read errors leave it not valid; a file
/// that is not TwinVQ keeps its cleared fields.
class TTwinVQ {
  public:
    TTwinVQ() { clear(); }

    void clear();
    /// True when the file starts with "TWIN" (also kept in Valid).
    bool readFromFile(const std::string& fileName);

    /// Seconds, from the audio bytes over the bitrate.
    double duration() const;

    bool valid;
    int64_t fileSize;
    uint16_t headerSize;  // the header chunk's stated size
    int64_t audioOffset;  // where the "DATA" chunk starts; 0 when the walk never met it
    int channels;         // 0 for an unknown channel mode
    int32_t bitRate;      // kbit/s
    int32_t sampleRate;
    // Text chunks, trimmed, as UTF-8 (kept when they are valid UTF-8, else Latin-1).
    std::string title;         // "NAME"
    std::string comment;       // "COMT"
    std::string author;        // "AUTH"
    std::string copyright;     // "(c) "
    std::string originalFile;  // "FILE"
    std::string album;         // "ALBM"
};

}  // namespace sonomorph
