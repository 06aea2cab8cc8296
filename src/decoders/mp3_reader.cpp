#include "decoders/mp3_reader.h"

#include <cmath>

#include "platform/rounding.h"
#include "tags/CommonATL.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kMP3Facts{
    .streamFlags = BASS_STREAM_DECODE,
    .layoutFromStream = false,
    .durationFromStream = false,
    .formatName = {},
};

}  // namespace

TMP3Reader::TMP3Reader(const std::string& fileName) : TBassReader(fileName, kMP3Facts) {
    Analyser.ReadFromFile(fileName);
    formatName_ = std::string(Analyser.VBR.Found ? "MP3 VBR " : "MP3 CBR ") +
                  std::to_string(static_cast<uint16_t>(Analyser.BitRate())) + " Kb/s";
    duration_ = wholeseconds(Analyser.Duration());
    valid_ = Analyser.FileSize != 0;
    channels_ = Analyser.Channels();
    sampleRate_ = Analyser.SampleRate();
    // The analyser reads one frame header; the PCM comes from the decoder. Where they
    // disagree (a false sync in junk before the audio), the layout of the PCM actually
    // delivered is the one that must be reported, or the output would be garbled.
    int32_t channels = 0;
    int32_t rate = 0;
    if (streamLayout(channels, rate) && channels > 0 && rate > 0) {
        channels_ = channels;
        sampleRate_ = rate;
    }
}

std::unique_ptr<TDecoder> TMP3Reader::CreateForFile(const std::string& fileName) {
    return std::make_unique<TMP3Reader>(fileName);
}

void TMP3Reader::GetTags(TagFrame& tags) {
    if (!Analyser.ID3v1.Exists && !Analyser.ID3v2.Exists) return;
    GetMP3Tags(Analyser, tags);
}

}  // namespace sonomorph
