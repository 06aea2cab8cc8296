#include "formats/mp3/mp3_reader.h"

#include <utility>

#include "platform/rounding.h"

namespace sonomorph {

namespace {

// What the reader and the listing both take from the analyser.
TSourceFacts headerFacts(const TMPEGaudio& analyser) {
    return {std::string(analyser.vbr.found ? "MP3 VBR " : "MP3 CBR ") +
                std::to_string(static_cast<uint16_t>(analyser.bitRate())) + " Kb/s",
            wholeseconds(analyser.duration()), analyser.channels()};
}

}  // namespace

std::optional<TSourceFacts> describeMp3(const std::string& fileName) {
    TMPEGaudio analyser;
    analyser.readFromFile(fileName);
    if (analyser.fileSize == 0) return std::nullopt;
    return headerFacts(analyser);
}

TMP3Reader::TMP3Reader(const std::string& fileName) : TBassReader(fileName, kMP3Facts) {
    analyser_.readFromFile(fileName);
    TSourceFacts facts = headerFacts(analyser_);
    formatName_ = std::move(facts.formatName);
    duration_ = facts.duration;
    valid_ = analyser_.fileSize != 0;
    channels_ = facts.channels;
    sampleRate_ = analyser_.sampleRate();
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

int64_t TMP3Reader::getStatedFrames() {
    const FrameData& frame = analyser_.frame;
    // A header of a false sync before the audio counts frames of another stream.
    const uint32_t frames = analyser_.vbr.found ? analyser_.vbr.frames : analyser_.vbr.infoFrames;
    if (frames == 0 || !frame.found || analyser_.sampleRate() != sampleRate_) return streamFrames_;
    // Layer I frames hold 384 samples, Layer II 1152, Layer III 1152 in MPEG-1 and 576
    // in MPEG-2 and 2.5.
    const int64_t perFrame = frame.layerID == 3                           ? 384
                             : frame.layerID == 2 || frame.versionID == 3 ? 1152
                                                                          : 576;
    return int64_t{frames} * perFrame;
}

void TMP3Reader::getTags(TagFrame& tags) { analyser_.getID3Tags(tags); }

}  // namespace sonomorph
