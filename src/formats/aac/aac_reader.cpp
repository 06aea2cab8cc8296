#include "formats/aac/aac_reader.h"

#include <cmath>

#include "tags/tag_cascade.h"

namespace sonomorph {

std::unique_ptr<TDecoder> TAACReader::CreateForFile(const std::string& fileName) {
    return std::make_unique<TAACReader>(fileName);
}

TAACReader::TAACReader(const std::string& fileName) : TAACDecoderReader(fileName) {
    if (!valid_) return;
    valid_ = Analyser.ReadFromFile(FileName) && Analyser.Channels < 3;
    formatName_ = Analyser.VersionName() + " " + Analyser.ProfileName();
    duration_ = static_cast<int32_t>(std::nearbyint(Analyser.Duration));
    channels_ = Analyser.Channels;
    sampleRate_ = Analyser.SampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    setOutputLayout({"-c", std::to_string(channels_), "-r", std::to_string(sampleRate_)});
}

void TAACReader::GetTags(TagFrame& tags) {
    GetCascadeTags(&Analyser.ID3v1, &Analyser.ID3v2, &Analyser.APEtag, tags);
}

}  // namespace sonomorph
