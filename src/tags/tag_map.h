#pragma once
// The full tag map: every text field of a source under one vocabulary of names (the
// Vorbis comment names, as TagLib's property maps and mutagen's "easy" interfaces use
// them), each with all its values in order. It travels beside the six common values;
// each tag codec converts between its own fields and these names.

#include <string>
#include <string_view>
#include <vector>

namespace sonomorph {

struct TagFrame;

/// Names of the vocabulary that the codecs treat specially; any other field keeps its
/// own name.
namespace tagkey {
inline constexpr std::string_view kTitle = "TITLE";
inline constexpr std::string_view kArtist = "ARTIST";
inline constexpr std::string_view kAlbum = "ALBUM";
inline constexpr std::string_view kAlbumArtist = "ALBUMARTIST";
inline constexpr std::string_view kTrackNumber = "TRACKNUMBER";
inline constexpr std::string_view kTrackTotal = "TRACKTOTAL";
inline constexpr std::string_view kDiscNumber = "DISCNUMBER";
inline constexpr std::string_view kDiscTotal = "DISCTOTAL";
inline constexpr std::string_view kDate = "DATE";
inline constexpr std::string_view kOriginalDate = "ORIGINALDATE";
inline constexpr std::string_view kGenre = "GENRE";
inline constexpr std::string_view kComment = "COMMENT";
inline constexpr std::string_view kLyrics = "LYRICS";
inline constexpr std::string_view kMusicBrainzTrackId = "MUSICBRAINZ_TRACKID";
inline constexpr std::string_view kCompilation = "COMPILATION";
inline constexpr std::string_view kBPM = "BPM";
}  // namespace tagkey

/// Field names compare without regard to ASCII case, as Vorbis comment and APE names do.
bool sameTagKey(std::string_view a, std::string_view b);
/// The name in upper case (ASCII letters only).
std::string upperTagKey(std::string_view key);

/// An ordered map from field name to its values. A name keeps the spelling it was first
/// added with; empty values are not kept. Plain data, not shared between threads.
class TagMap {
  public:
    struct Entry {
        std::string key;
        std::vector<std::string> values;
        bool operator==(const Entry&) const = default;
    };

    /// Adds a value at the end of its field's values (a new field goes last).
    void add(std::string_view key, std::string value);
    /// Replaces the field's values (keeping its place); no values removes it.
    void set(std::string_view key, std::vector<std::string> values);
    void erase(std::string_view key);
    /// The field's values; null when it is absent.
    const std::vector<std::string>* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    /// The field's first value; empty when it is absent.
    std::string first(std::string_view key) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    bool operator==(const TagMap&) const = default;

  private:
    std::vector<Entry> entries_;
};

/// A "number/total" field read into its two fields: "5/12" gives 5 and, when the total
/// field is not there yet, 12. A value without "/" stays as it is.
void splitNumberPair(TagMap& map, std::string_view numberKey, std::string_view totalKey);
/// The number and total of a pair as one "number/total" text ("5/12", or "5" without a
/// total); empty without a number.
std::string joinNumberPair(const TagMap& map, std::string_view numberKey,
                           std::string_view totalKey);

/// The field a name of MusicBrainz Picard's own fields stands for, whichever of its
/// spellings: "MusicBrainz Album Id" (ID3v2 TXXX, MP4 freeform items) or
/// "MusicBrainz/Album Id" (ASF) give MUSICBRAINZ_ALBUMID; any other name is returned as is.
std::string_view picardKey(std::string_view name);
/// The reverse: Picard's name of a field, `separator` after its first word (' ' or '/');
/// empty when the field is none of Picard's own.
std::string picardName(std::string_view key, char separator);
/// The name of a field in a tag that names its fields freely (MP4 freeform items, ASF
/// attributes): Picard's name, the ReplayGain fields in lower case as Picard writes them,
/// else the field's own name.
std::string freeFieldName(std::string_view key, char separator);

/// Fields that describe a file rather than its music (the encoder that made it, its
/// length): a new file made from it must not inherit them.
bool describesFile(std::string_view key);

/// The map a tag writer writes: the frame's map, with each of the six values it lacks
/// added under its name (TITLE, ARTIST, ALBUM, TRACKNUMBER, DATE, GENRE). `track` is the
/// track text in the form the writer's format stores it.
TagMap withSixValues(const TagFrame& tags, std::string_view track);

}  // namespace sonomorph
