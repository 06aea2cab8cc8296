#include "formats/opus/opus_reader.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kOPUSFacts{
    .samples = StreamSamples::S16,
    .layoutFromStream = true,
    .durationFromStream = true,
    .formatName = "Ogg Opus ",
};

}  // namespace

TOpusReader::TOpusReader(const std::string& fileName) : TBassReader(fileName, kOPUSFacts) {
    Analyser.ReadFromFile(fileName);
}

}  // namespace sonomorph
