#pragma once
// True Audio sources: 32-bit float PCM from the stream channel; format text,
// duration, validity and tags (ID3v1, ID3v2, APE) from the TTTA analyser.

#include "formats/stream_reader.h"
#include "formats/tta/tta_info.h"

namespace sonomorph {

inline constexpr BassReaderFacts kTTAFacts{.samples = StreamSamples::Float,
                                           .formatName = "TrueAudio"};

using TTTAReader = TMeasuredBassReader<TTTA, kTTAFacts>;

}  // namespace sonomorph
