/*
 * Gives the Speex reader its facts: 16-bit PCM, layout and duration from the channel, and its
 * format text.
 */
#include "formats/speex/speex_reader.h"

namespace sonomorph {

namespace {

constexpr BassReaderFacts kSPXFacts{
    .samples = StreamSamples::S16,
    .layoutFromStream = true,
    .durationFromStream = true,
    .formatName = "Speex ",
};

}  // namespace

TSPXReader::TSPXReader(const std::string& fileName) : TBassReader(fileName, kSPXFacts) {}

}  // namespace sonomorph
