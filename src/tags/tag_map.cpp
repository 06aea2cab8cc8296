/*
 * Implements the case-insensitive tag map and the helpers that move fields between it and the tag
 * codecs: comparing keys, splitting and joining number/total pairs, mapping MusicBrainz Picard's
 * spaced names to map keys and back, and building the map a writer writes from a TagFrame. TagMap
 * keeps its entries in insertion order in a vector and finds a key by linear search with
 * sameTagKey, so each lookup is linear in the number of fields.
 */
#include "tags/tag_map.h"

#include <algorithm>
#include <array>

#include "tags/tag_frame.h"

namespace sonomorph {

namespace {

// Only ASCII letters change; bytes of UTF-8 sequences pass through, so names that differ only in
// non-ASCII case stay distinct.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Picard's names of its own fields, with a space after the first word.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPicardNames{{
    {"MusicBrainz Track Id", "MUSICBRAINZ_TRACKID"},
    {"MusicBrainz Artist Id", "MUSICBRAINZ_ARTISTID"},
    {"MusicBrainz Album Id", "MUSICBRAINZ_ALBUMID"},
    {"MusicBrainz Album Artist Id", "MUSICBRAINZ_ALBUMARTISTID"},
    {"MusicBrainz Release Group Id", "MUSICBRAINZ_RELEASEGROUPID"},
    {"MusicBrainz Release Track Id", "MUSICBRAINZ_RELEASETRACKID"},
    {"MusicBrainz Work Id", "MUSICBRAINZ_WORKID"},
    {"MusicBrainz Disc Id", "MUSICBRAINZ_DISCID"},
    {"MusicBrainz TRM Id", "MUSICBRAINZ_TRMID"},
    {"MusicBrainz Album Status", "RELEASESTATUS"},
    {"MusicBrainz Album Type", "RELEASETYPE"},
    {"MusicBrainz Album Release Country", "RELEASECOUNTRY"},
    {"Acoustid Id", "ACOUSTID_ID"},
    {"Acoustid Fingerprint", "ACOUSTID_FINGERPRINT"},
    {"MusicIP PUID", "MUSICIP_PUID"},
}};

// Whether `name` is Picard's `spaced` name, the first space possibly a '/'.
bool samePicardName(std::string_view spaced, std::string_view name) {
    if (sameTagKey(spaced, name)) return true;
    // Every spaced name has a space, and the equal sizes keep name[space] in range;
    // "MusicBrainz/Album Id" matches "MusicBrainz Album Id".
    const size_t space = spaced.find(' ');
    return name.size() == spaced.size() && name[space] == '/' &&
           sameTagKey(spaced.substr(0, space), name.substr(0, space)) &&
           sameTagKey(spaced.substr(space + 1), name.substr(space + 1));
}

}  // namespace

bool sameTagKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

std::string upperTagKey(std::string_view key) {
    std::string out(key);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

void TagMap::add(std::string_view key, std::string value) {
    // Empty keys and values are dropped, so a present field never has an empty value list, which
    // first() relies on.
    if (key.empty() || value.empty()) return;
    for (auto& entry : entries_) {
        // A key in different case joins the existing field and leaves its first spelling: adding
        // "title" after "TITLE" appends under "TITLE".
        if (sameTagKey(entry.key, key)) {
            entry.values.push_back(std::move(value));
            return;
        }
    }
    entries_.push_back({std::string(key), {std::move(value)}});
}

void TagMap::set(std::string_view key, std::vector<std::string> values) {
    // Empty strings are removed first, so a list holding only empty strings erases the field just
    // as an empty list does.
    std::erase_if(values, [](const std::string& v) { return v.empty(); });
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return sameTagKey(e.key, key); });
    if (values.empty()) {
        if (it != entries_.end()) entries_.erase(it);
        return;
    }
    if (it != entries_.end()) {
        it->values = std::move(values);
    } else if (!key.empty()) {
        entries_.push_back({std::string(key), std::move(values)});
    }
}

void TagMap::erase(std::string_view key) { set(key, {}); }

const std::vector<std::string>* TagMap::find(std::string_view key) const {
    for (const auto& entry : entries_)
        if (sameTagKey(entry.key, key)) return &entry.values;
    return nullptr;
}

std::string TagMap::first(std::string_view key) const {
    const auto* values = find(key);
    return values ? values->front() : std::string();
}

void splitNumberPair(TagMap& map, std::string_view numberKey, std::string_view totalKey) {
    const auto* values = map.find(numberKey);
    if (!values) return;
    // Only the first value is split; further values are kept unchanged. "5/12" stores "5" and,
    // when no total is present, "12".
    const std::string value = values->front();
    const size_t slash = value.find('/');
    if (slash == std::string::npos) return;
    const std::string total = value.substr(slash + 1);
    std::vector<std::string> numbers = *values;
    numbers.front() = value.substr(0, slash);
    map.set(numberKey, std::move(numbers));
    // "5/" yields an empty total, which set discards, so no total field appears.
    if (!map.contains(totalKey)) map.set(totalKey, {total});
}

std::string joinNumberPair(const TagMap& map, std::string_view numberKey,
                           std::string_view totalKey) {
    const std::string number = map.first(numberKey);
    if (number.empty()) return {};
    const std::string total = map.first(totalKey);
    return total.empty() ? number : number + "/" + total;
}

std::string_view picardKey(std::string_view name) {
    for (const auto& [spaced, key] : kPicardNames)
        if (samePicardName(spaced, name)) return key;
    return name;
}

std::string picardName(std::string_view key, char separator) {
    for (const auto& [spaced, k] : kPicardNames) {
        if (!sameTagKey(k, key)) continue;
        std::string name(spaced);
        // Replaces the first space with the separator: "MUSICBRAINZ_ALBUMID" with '/' gives
        // "MusicBrainz/Album Id".
        name[name.find(' ')] = separator;
        return name;
    }
    return {};
}

std::string freeFieldName(std::string_view key, char separator) {
    std::string name = picardName(key, separator);
    if (!name.empty()) return name;
    name = key;
    // The prefix test takes at most 11 bytes, so shorter names are compared whole and fail on
    // size; "REPLAYGAIN_TRACK_GAIN" becomes "replaygain_track_gain".
    if (sameTagKey(name.substr(0, std::min<size_t>(name.size(), 11)), "REPLAYGAIN_"))
        for (char& c : name) c = lowerAscii(c);
    return name;
}

bool describesFile(std::string_view key) {
    // iTunSMPB: the encoder delay and padding of an iTunes AAC file.
    static constexpr std::array<std::string_view, 5> kFileFields{"ENCODER", "ENCODERSETTINGS",
                                                                 "LENGTH", "ENCODING", "ITUNSMPB"};
    return std::any_of(kFileFields.begin(), kFileFields.end(),
                       [&](std::string_view k) { return sameTagKey(k, key); });
}

TagMap withSixValues(const TagFrame& tags, std::string_view track) {
    // Starts from the frame's own map, so a field already there keeps its values and only missing
    // fields are filled from the six strings; empty strings add nothing.
    TagMap map = tags.fields;
    const std::pair<std::string_view, std::string_view> six[] = {
        {tagkey::kTitle, tags.title}, {tagkey::kArtist, tags.artist},
        {tagkey::kAlbum, tags.album}, {tagkey::kTrackNumber, track},
        {tagkey::kDate, tags.year},   {tagkey::kGenre, tags.genre}};
    for (const auto& [key, value] : six)
        if (!value.empty() && !map.contains(key)) map.set(key, {std::string(value)});
    return map;
}

}  // namespace sonomorph
