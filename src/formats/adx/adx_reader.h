#pragma once
// CRI ADX sources: PCM from the stream decoding library; no tag source.

#include "formats/stream_reader.h"

namespace sonomorph {

inline constexpr BassReaderFacts kADXFacts{
    .streamFlags = BASS_STREAM_DECODE,
    .layoutFromStream = true,
    .durationFromStream = true,
    .formatName = "ADX ",
};

using TADXReader = TPlainBassReader<kADXFacts>;

}  // namespace sonomorph
