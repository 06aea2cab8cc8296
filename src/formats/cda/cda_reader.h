#pragma once
// Audio CD tracks (".cda" records): PCM read from the drive through the stream decoding
// library; the duration from the record, taken once when the reader is built.

#include <string>

#include "formats/stream_reader.h"

namespace sonomorph {

inline constexpr BassReaderFacts kCDAFacts{
    .layoutFromStream = false, .durationFromStream = false, .formatName = "Audio CD Track"};

class TCDA2Reader : public TBassReader {
  public:
    explicit TCDA2Reader(const std::string& fileName);
};

}  // namespace sonomorph
