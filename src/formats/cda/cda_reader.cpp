#include "formats/cda/cda_reader.h"

#include "formats/cda/cda_info.h"
#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kCDAFacts{
    .samples = StreamSamples::S16,
    .layoutFromStream = false,
    .durationFromStream = false,
    .formatName = "Audio CD Track",
};

}  // namespace

TCDA2Reader::TCDA2Reader(const std::string& fileName) : TBassReader(fileName, kCDAFacts) {
    TCDAtrack analyser;
    analyser.ReadFromFile(fileName);
    duration_ = wholeseconds(analyser.Duration);
    channels_ = 2;
    sampleRate_ = 44100;
}

}  // namespace sonomorph
