/*
 * Builds a raw AAC reader from TAACfile's analysis, for mono or stereo only. It asks the component
 * for 16-bit signed PCM and passes the channel count and rate so that the child's output matches.
 */
#include "formats/aac/aac_reader.h"

#include "platform/rounding.h"

namespace sonomorph {

TAACReader::TAACReader(const std::string& fileName) : TAACDecoderReader(fileName) {
    if (!valid_) return;
    // More than two channels leaves the reader not valid, although the fields below are still
    // filled in.
    valid_ = analyser_.readFromFile(fileName_) && analyser_.channels < 3;
    formatName_ = analyser_.versionName() + " " + analyser_.profileName();
    duration_ = wholeseconds(analyser_.duration());
    channels_ = analyser_.channels;
    sampleRate_ = analyser_.sampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    setOutputLayout({"-c", std::to_string(channels_), "-r", std::to_string(sampleRate_)});
}

void TAACReader::getTags(TagFrame& tags) { analyser_.getTags(tags); }

}  // namespace sonomorph
