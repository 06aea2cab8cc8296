// The CUE sheet parser takes any bytes; every track it gives has an INDEX 01, and the
// ranges of its tracks never run backwards at any rate.
// seeds: fuzz/seeds/cuesheet
#include <cstdlib>
#include <string_view>

#include "formats/cue/cue_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const CueSheet sheet =
        parseCueSheet(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& t : sheet.tracks)
        if (t.index1 < 0 || t.number < 0 || t.number > 999) std::abort();
    for (const int32_t rate : {8000, 44100, 192000}) {
        const auto ranges = cueRanges(sheet, rate);
        if (ranges.size() != sheet.tracks.size()) std::abort();
        for (const auto& r : ranges)
            if (r.start < 0 || (r.end >= 0 && r.end < r.start)) std::abort();
    }
    return 0;
}
