#pragma once
// CRI ADX sources: PCM from the stream channel; no tag source.

#include "formats/stream_reader.h"

namespace sonomorph {

inline constexpr BassReaderFacts kADXFacts{.formatName = "ADX "};

using TADXReader = TPlainBassReader<kADXFacts>;

}  // namespace sonomorph
