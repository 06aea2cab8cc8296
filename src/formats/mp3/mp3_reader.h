#pragma once
// MP3 (and other MPEG audio) sources: PCM from the stream channel, format text,
// duration, validity and tags from the MPEG audio analyser.

#include <memory>
#include <optional>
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

/// The list facts of an MPEG audio file from its analyser alone; none when the analyser
/// finds no frame (the reader refuses such a file too, and the last resort may take it).
/// The channel count is the first frame header's, which only a false sync in junk before
/// the audio makes differ from the decoder's; either is mono or stereo.
std::optional<TSourceFacts> describeMp3(const std::string& fileName);

}  // namespace sonomorph
