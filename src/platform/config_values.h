#pragma once
// What the coded values of the settings mean: one table that the settings dialog shows
// as its lists and the command line prints beside the numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"

namespace sonomorph {

/// One value of a coded setting: the text the settings dialog lists for it and the unit
/// the command line adds ("128" and "kbit/s").
struct ConfigValueMeaning {
    int32_t value = 0;
    std::string label;
    std::string_view unit;

    /// The label with its unit, trimmed ("128 kbit/s").
    std::string text() const;
};

/// The meanings of the values of field `name` (ASCII case ignored), in value order;
/// empty for a field whose numbers mean themselves. A few depend on another field
/// (amrbitrate on amrsamplerate), so `config` is the record they are read with. A field
/// may name only some of its values (jobs: 0 alone).
std::vector<ConfigValueMeaning> configValueMeanings(const TConfig& config, std::string_view name);

/// The dialog's list texts of a coded field, the label of value k at index k.
std::vector<std::string> configValueLabels(const TConfig& config, std::string_view name);

/// What `value` of field `name` means ("128 kbit/s"); empty when the table says nothing.
std::string configValueMeaning(const TConfig& config, std::string_view name, int32_t value);

/// Every meaning of field `name` in one line: "0=320, 1=256, ... 14=16 kbit/s" when they
/// share a unit, else "0=Same As Original, 1=48000 Hz, ..."; empty without a table.
std::string configValueLegend(const TConfig& config, std::string_view name);

}  // namespace sonomorph
