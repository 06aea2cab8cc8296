#pragma once
// OptimFROG sources: 32-bit float PCM from the stream channel; format text, duration,
// validity and tags from the TOptimFrog analyser.

#include <string>
#include <string_view>

#include "formats/ofr/ofr_info.h"
#include "formats/stream_reader.h"

namespace sonomorph {

/// Why an OptimFROG file that lists fails to convert.
inline constexpr std::string_view kNoOptimFrogDecoder =
    "OptimFROG files cannot be converted: no free OptimFROG decoder exists";

class TOFRReader : public TBassReader {
  public:
    explicit TOFRReader(const std::string& fileName);
    void GetTags(TagFrame& tags) override;
    /// That no decoder exists, when the stream did not open.
    std::string GetRefusal() override;

  private:
    TOptimFrog Analyser;
};

}  // namespace sonomorph
