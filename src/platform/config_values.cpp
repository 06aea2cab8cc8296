/*
 * Turns the numeric codes stored for coded settings into the texts people see, from one table of
 * named fields. Each table entry pairs a field name with a function that builds that field's
 * meanings, numbered from 0 in list order, and may look at another field of the record it gets.
 * configValueMeanings finds the entry by name without regard to ASCII case, and the other public
 * functions build on its result: one dialog label per index, one meaning text, or a one-line
 * legend. Nothing is cached, so every call rebuilds the list.
 */
#include "platform/config_values.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/registry.h"

namespace sonomorph {

namespace {

using Meanings = std::vector<ConfigValueMeaning>;

// Shared by several lists, where it is always value 0.
constexpr std::string_view kSameAsOriginal = "Same As Original";
constexpr std::string_view kHz = "Hz";
constexpr std::string_view kKbits = "kbit/s";

// Gives each label its position as its value, so {"A","B"} becomes 0=A, 1=B, with no unit.
Meanings labelled(std::initializer_list<std::string_view> labels) {
    Meanings out;
    for (const std::string_view label : labels)
        out.push_back({static_cast<int32_t>(out.size()), std::string(label), {}});
    return out;
}

// With sameFirst, value 0 is "Same As Original" and the numbers start at 1, so the first rate is
// value 1; without it, the first number is value 0.
template <std::size_t N>
Meanings numbered(const std::array<int32_t, N>& values, std::string_view unit, bool sameFirst) {
    Meanings out;
    if (sameFirst) out.push_back({0, std::string(kSameAsOriginal), {}});
    for (const int32_t v : values)
        out.push_back({static_cast<int32_t>(out.size()), std::to_string(v), unit});
    return out;
}

// The dialog lists AMR bitrates as kbit/s with two decimals, right-aligned (" 8.85").
template <std::size_t N>
Meanings amrBitrates(const std::array<int32_t, N>& bitrates) {
    Meanings out;
    for (const int32_t bps : bitrates) {
        char text[16];
        // A bitrate of 6600 becomes " 6.60". The width pads short values with leading spaces,
        // which text() and the legend trim away again.
        std::snprintf(text, sizeof text, "%5.2f", bps / 1000.0);
        out.push_back({static_cast<int32_t>(out.size()), text, kKbits});
    }
    return out;
}

// The channel-mode list that most formats share.
Meanings modes() { return labelled({kSameAsOriginal, "Stereo", "Mono"}); }

struct CodedField {
    std::string_view name;
    // Takes the whole record so that one list can depend on another field's current value.
    Meanings (*meanings)(const TConfig& config);
};

// Booleans and plain numbers (quality, compression, kbit/s of Opus) need no entry.
const std::array<CodedField, 22> kCodedFields{{
    {"codec",
     [](const TConfig&) {
         return labelled({"MP3", "WMA", "OGG", "WAV", "AMR", "FLAC", "APE", "M4A", "OPUS"});
     }},
    {"mp3srate", [](const TConfig&) { return numbered(kSampleRatesA, kHz, true); }},
    {"mp3mode",
     [](const TConfig&) {
         return labelled({kSameAsOriginal, "Stereo", "Joint Stereo", "Dual Channel", "Mono"});
     }},
    {"mp3bitrate", [](const TConfig&) { return numbered(kMP3Bitrates, kKbits, false); }},
    {"oggsrate", [](const TConfig&) { return numbered(kSampleRatesA, kHz, true); }},
    {"oggmode", [](const TConfig&) { return modes(); }},
    {"wavsrate", [](const TConfig&) { return numbered(kSampleRatesB, kHz, true); }},
    {"wavmode", [](const TConfig&) { return modes(); }},
    {"wavbps",
     [](const TConfig&) {
         return labelled({kSameAsOriginal, "8 bit Integer", "16 bit integer", "24 bit integer",
                          "32 bit integer", "32 bit IEEE float"});
     }},
    {"amrbitrate",
     [](const TConfig& c) {
         // Value 0 of amrsamplerate is 16000 Hz, so it selects the wide-band bitrates; any other
         // value selects the narrow-band ones.
         return c.amrsamplerate == 0 ? amrBitrates(kAMRWBBitrates) : amrBitrates(kAMRNBBitrates);
     }},
    {"amrsamplerate",
     [](const TConfig&) {
         // Hand-numbered, because neither rate is "Same As Original".
         return Meanings{{0, "16000", kHz}, {1, "8000", kHz}};
     }},
    {"flacsamplerate", [](const TConfig&) { return numbered(kSampleRatesB, kHz, true); }},
    {"flacmode", [](const TConfig&) { return modes(); }},
    {"apesamplerate", [](const TConfig&) { return numbered(kSampleRatesB, kHz, true); }},
    {"apemode", [](const TConfig&) { return modes(); }},
    {"aacsamplerate", [](const TConfig&) { return numbered(kSampleRatesA, kHz, true); }},
    {"aacmode", [](const TConfig&) { return modes(); }},
    {"aacbitrate", [](const TConfig&) { return numbered(kAACBitrates, kKbits, false); }},
    {"opusmode",
     [](const TConfig&) {
         return labelled({"Variable bitrate (VBR)", "Constrained VBR", "Constant bitrate (CBR)"});
     }},
    {"opusapplication",
     [](const TConfig&) {
         return labelled({"Audio (music)", "VoIP (speech)", "Low delay"});
     }},
    {"jobs",
     [](const TConfig&) {
         // Only 0 has a name here; any other job count is left without a meaning.
         return Meanings{{0, "One per processor core", {}}};
     }},
    {"replaygain",
     [](const TConfig&) {
         return labelled({"None", "Track gain", "Track and album gain (one folder, one album)"});
     }},
}};

// Strips leading and trailing spaces only. Empty or all-space text gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

// An empty unit adds nothing, so "Mono" stays "Mono", while "128" with kbit/s becomes "128
// kbit/s".
std::string ConfigValueMeaning::text() const {
    std::string out = trimmed(label);
    if (!unit.empty()) out += " " + std::string(unit);
    return out;
}

// A linear scan of the table. An unknown name, or a field whose numbers mean themselves, gives an
// empty list.
std::vector<ConfigValueMeaning> configValueMeanings(const TConfig& config, std::string_view name) {
    for (const CodedField& field : kCodedFields)
        if (sameRegName(field.name, name)) return field.meanings(config);
    return {};
}

// A label is kept only while its value equals the next index, so after any gap in the values no
// later label lines up. Labels are not trimmed, so AMR entries keep their padding.
std::vector<std::string> configValueLabels(const TConfig& config, std::string_view name) {
    std::vector<std::string> labels;
    for (auto& meaning : configValueMeanings(config, name))
        if (meaning.value == static_cast<int32_t>(labels.size()))
            labels.push_back(std::move(meaning.label));
    return labels;
}

// The first meaning with that exact value wins. An unknown value gives an empty string.
std::string configValueMeaning(const TConfig& config, std::string_view name, int32_t value) {
    for (const auto& meaning : configValueMeanings(config, name))
        if (meaning.value == value) return meaning.text();
    return {};
}

std::string configValueLegend(const TConfig& config, std::string_view name) {
    const Meanings meanings = configValueMeanings(config, name);
    if (meanings.empty()) return {};
    // A unit is shared only when the first meaning has one and every meaning has the same one.
    // mp3srate starts with "Same As Original", which has no unit, so it never shares.
    const std::string_view unit = meanings.front().unit;
    const bool shared =
        !unit.empty() && std::all_of(meanings.begin(), meanings.end(),
                                     [unit](const auto& m) { return m.unit == unit; });
    std::string out;
    for (const auto& meaning : meanings) {
        if (!out.empty()) out += ", ";
        // With a shared unit each label is trimmed and the unit is added once at the end, as in
        // "0= 6.60"→"0=6.60 … kbit/s". Otherwise each entry carries its own unit.
        out += std::to_string(meaning.value) + "=" +
               (shared ? trimmed(meaning.label) : meaning.text());
    }
    if (shared) out += " " + std::string(unit);
    return out;
}

}  // namespace sonomorph
