#include "formats/mp3/mp3_reader.h"

#include <cmath>

#include "platform/rounding.h"
#include "tags/tag_cascade.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kMP3Facts{
    .samples = StreamSamples::S16,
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

int64_t TMP3Reader::GetStatedFrames() {
    const FrameData& frame = Analyser.Frame;
    // A header of a false sync before the audio counts frames of another stream.
    const uint32_t frames = Analyser.VBR.Found ? Analyser.VBR.Frames : Analyser.VBR.InfoFrames;
    if (frames == 0 || !frame.Found || Analyser.SampleRate() != sampleRate_) return StreamFrames;
    // Layer I frames hold 384 samples, Layer II 1152, Layer III 1152 in MPEG-1 and 576
    // in MPEG-2 and 2.5.
    const int64_t perFrame = frame.LayerID == 3                           ? 384
                             : frame.LayerID == 2 || frame.VersionID == 3 ? 1152
                                                                          : 576;
    return int64_t{frames} * perFrame;
}

void TMP3Reader::GetTags(TagFrame& tags) {
    if (!Analyser.ID3v1.Exists && !Analyser.ID3v2.Exists) return;
    GetMP3Tags(Analyser, tags);
}

}  // namespace sonomorph
