#pragma once
// OptimFROG sources: 32-bit float PCM from the stream channel; format text, duration,
// validity and tags (ID3v1, ID3v2, APE) from the TOptimFrog analyser.

#include <string>
#include <string_view>

#include "formats/ofr/ofr_info.h"
#include "formats/stream_reader.h"

namespace sonomorph {

/// Why an OptimFROG file that lists fails to convert.
inline constexpr std::string_view kNoOptimFrogDecoder =
    "OptimFROG files cannot be converted: no free OptimFROG decoder exists";

inline constexpr BassReaderFacts kOFRFacts{.samples = StreamSamples::Float,
                                           .formatName = "OptimFrog"};

class TOFRReader : public TMeasuredBassReader<TOptimFrog, kOFRFacts> {
  public:
    explicit TOFRReader(const std::string& fileName);
    /// Says that no decoder exists when the stream did not open.
    std::string getRefusal() override;
};

}  // namespace sonomorph
