#pragma once
// OptimFROG sources: 32-bit float PCM from the stream decoding library; format text,
// duration, validity and tags (ID3v1, ID3v2, APE) from the TOptimFrog analyser.

#include <string>
#include <string_view>

#include "formats/ofr/ofr_info.h"
#include "formats/stream_reader.h"

namespace sonomorph {

/// Why an OptimFROG file that lists fails to convert.
inline constexpr std::string_view kNoOptimFrogDecoder =
    "OptimFROG files cannot be converted: no free OptimFROG decoder exists";

inline constexpr BassReaderFacts kOFRFacts{.streamFlags = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                           .formatName = "OptimFrog"};

class TOFRReader : public TMeasuredBassReader<TOptimFrog, kOFRFacts> {
  public:
    explicit TOFRReader(const std::string& fileName);
    /// Throws ReaderError saying that no decoder exists when the stream did not open.
    int32_t ReadBlock(const uint8_t*& block, int32_t& size) override;
};

}  // namespace sonomorph
