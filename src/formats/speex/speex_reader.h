#pragma once
// Ogg Speex sources: PCM from the stream channel; no tag source.

#include "formats/stream_reader.h"

namespace sonomorph {

inline constexpr BassReaderFacts kSPXFacts{.formatName = "Speex "};

using TSPXReader = TPlainBassReader<kSPXFacts>;

}  // namespace sonomorph
