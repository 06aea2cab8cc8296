#include "formats/aac/mp4_reader.h"

#include "platform/rounding.h"

namespace sonomorph {

TMP4Reader::TMP4Reader(const std::string& fileName) : TAACDecoderReader(fileName) {
    if (!valid_) return;
    Analyser.ReadFromFile(fileName_);
    const bool lossless = Analyser.SampleFormat == "alac";
    valid_ = Analyser.HasSound && (Analyser.IsMPEG4Audio || lossless) && Analyser.Channels > 0 &&
             Analyser.Channels < 3 && Analyser.SampleRate > 0;
    formatName_ = Analyser.CodecName;
    duration_ = wholeseconds(Analyser.Duration());
    channels_ = Analyser.Channels;
    sampleRate_ = static_cast<int32_t>(Analyser.SampleRate);
    bitsPerSample_ = !lossless || Analyser.BitsPerSample <= 16 ? 16
                     : Analyser.BitsPerSample <= 24            ? 24
                                                               : 32;
    sampleType_ = sampleTypeOf(bitsPerSample_);
    setOutputLayout({"-b", std::to_string(bitsPerSample_), "-c", std::to_string(channels_), "-r",
                     std::to_string(sampleRate_)});
}

void TMP4Reader::GetTags(TagFrame& tags) { GetMP4Tags(Analyser, tags); }

}  // namespace sonomorph
