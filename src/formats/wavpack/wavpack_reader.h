#pragma once
// WavPack sources: 32-bit float PCM from the stream channel; format text,
// duration, validity and tags (the APE tag) from the TWAVPackfile analyser.

#include <string>

#include "formats/stream_reader.h"
#include "formats/wavpack/wavpack_info.h"

namespace sonomorph {

inline constexpr BassReaderFacts kWVFacts{.samples = StreamSamples::Float, .formatName = "WavPack"};

class TWVReader : public TMeasuredBassReader<TWAVPackfile, kWVFacts> {
  public:
    explicit TWVReader(const std::string& fileName);
};

}  // namespace sonomorph
