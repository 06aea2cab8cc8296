#pragma once
// MP3 (and other MPEG audio) sources: PCM from the stream channel, format text,
// duration, validity and tags from the MPEG audio analyser.

#include <memory>
#include <string>

#include "formats/mp3/mp3_info.h"
#include "formats/stream_reader.h"

namespace sonomorph {

inline constexpr BassReaderFacts kMP3Facts{.layoutFromStream = false, .durationFromStream = false};

class TMP3Reader : public TBassReader {
  public:
    explicit TMP3Reader(const std::string& fileName);

    /// ID3v1, then ID3v2 (a present ID3v2 tag wins whole); the frame is left as it was
    /// when the file has neither.
    void getTags(TagFrame& tags) override;
    /// From the Xing, VBRI or Info header's frame count where there is one (the encoder
    /// delay and padding included), else the decoded stream's length.
    int64_t getStatedFrames() override;

  private:
    TMPEGaudio analyser_;
};

}  // namespace sonomorph
