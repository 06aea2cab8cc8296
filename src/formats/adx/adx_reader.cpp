/*
 * Sets up the ADX reader as a BASS stream reader whose 16-bit samples, channel layout and duration
 * all come from the stream itself.
 */
#include "formats/adx/adx_reader.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kADXFacts{
    .samples = StreamSamples::S16,
    .layoutFromStream = true,
    .durationFromStream = true,
    .formatName = "ADX ",
};

}  // namespace

TADXReader::TADXReader(const std::string& fileName) : TBassReader(fileName, kADXFacts) {}

}  // namespace sonomorph
