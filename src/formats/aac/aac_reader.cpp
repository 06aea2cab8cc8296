#include "formats/aac/aac_reader.h"

#include "platform/rounding.h"

namespace sonomorph {

TAACReader::TAACReader(const std::string& fileName) : TAACDecoderReader(fileName) {
    if (!valid_) return;
    valid_ = Analyser.ReadFromFile(fileName_) && Analyser.Channels < 3;
    formatName_ = Analyser.VersionName() + " " + Analyser.ProfileName();
    duration_ = wholeseconds(Analyser.Duration());
    channels_ = Analyser.Channels;
    sampleRate_ = Analyser.SampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    setOutputLayout({"-c", std::to_string(channels_), "-r", std::to_string(sampleRate_)});
}

void TAACReader::GetTags(TagFrame& tags) { Analyser.GetTags(tags); }

}  // namespace sonomorph
