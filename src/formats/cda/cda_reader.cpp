/*
 * Sets stereo at 44100 Hz itself; only the duration comes from the record, and an unreadable
 * record gives 0.
 */
#include "formats/cda/cda_reader.h"

#include "formats/cda/cda_info.h"
#include "platform/rounding.h"

namespace sonomorph {

TCDA2Reader::TCDA2Reader(const std::string& fileName) : TBassReader(fileName, kCDAFacts) {
    TCDAtrack analyser;
    analyser.readFromFile(fileName);
    duration_ = wholeseconds(analyser.duration());
    channels_ = 2;
    sampleRate_ = 44100;
}

}  // namespace sonomorph
