/*
 * Pairs the stream reader's PCM with tags from an Opus analyser read at construction.
 */
#include "formats/opus/opus_reader.h"

namespace sonomorph {

TOpusReader::TOpusReader(const std::string& fileName) : TBassReader(fileName, kOPUSFacts) {
    analyser_.readFromFile(fileName);
}

}  // namespace sonomorph
