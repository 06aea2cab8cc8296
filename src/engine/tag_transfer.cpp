/*
 * Uses the output-format row found for an output path to decide and do tag writing: its optional
 * tag writer, picture filter and per-type tag switch.
 */
#include "engine/tag_transfer.h"

#include <charconv>

#include "formats/output_table.h"
#include "platform/config.h"

namespace sonomorph {

uint32_t fitpictures(std::string_view outputPath, std::vector<TPicture>& pictures) {
    const OutputFormatClass* row = outputFormatOf(outputPath);
    // A type without a tag writer drops every picture and counts none as lost.
    if (!row || !row->writeTags) {
        pictures.clear();
        return 0;
    }
    // Without a picture filter, every picture is kept.
    if (!row->holdsPicture) return 0;
    const auto before = pictures.size();
    std::erase_if(pictures, [&](const TPicture& p) { return !row->holdsPicture(p); });
    return static_cast<uint32_t>(before - pictures.size());
}

uint32_t tracknumber(std::string_view track) {
    int64_t value = 0;
    const char* begin = track.data();
    const char* end = track.data() + track.size();
    // from_chars does not take a leading plus, so it is skipped by hand: "+7" gives 7, while
    // "07/12" gives 0.
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    if (track.empty() || ec != std::errc() || stop != end || value <= 0 || value > 65535) return 0;
    return static_cast<uint32_t>(value);
}

bool outputtakestags(const TConfig& config, std::string_view outputPath) {
    const OutputFormatClass* row = outputFormatOf(outputPath);
    // tagSwitch points at a bool member of TConfig; with no row or no switch only the global tags
    // switch decides.
    return config.tags && !(row && row->tagSwitch && !(config.*row->tagSwitch));
}

bool transfertags(const std::string& outputPath, const TagFrame& tags) {
    const OutputFormatClass* row = outputFormatOf(outputPath);
    // Unknown types and types without a writer count as success with nothing written.
    if (!row || !row->writeTags) return true;
    return row->writeTags(outputPath, tags, tracknumber(tags.track));
}

}  // namespace sonomorph
