#pragma once
// MP4/M4A files: TAudioMP4 finds the sound track and decodes its sample description
// (AAC with its AudioSpecificConfig, Apple Lossless, AMR); TTagMp4 reads the iTunes-style
// item list; saveMP4Tags and updateMP4Items write items through a new copy of the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/picture.h"
#include "tags/tag_frame.h"
#include "tags/tag_map.h"

namespace sonomorph {

class TAtomTree;
class TagFileReader;

/// The item list ("moov/udta/meta/ilst") of an MP4 file. Never reports an error: a file
/// it cannot read has no items. Texts are UTF-8.
class TTagMp4 {
  public:
    struct TagItem {
        uint32_t size = 0;    // payload bytes
        std::string name;     // four characters, (c) as the byte 0xA9
        uint16_t type = 0;    // low 16 bits of the data atom's version and flags
        std::string payload;  // the data atom's payload: version, flags, locale, value
    };

    /// 0 "trkn", 1 (c)nam, 2 (c)ART, 3 (c)alb, 4 (c)day, 5 (c)cmt, 6 (c)gen (or the name of a
    /// numeric "gnre"), 7 (c)wrt, 8 (c)too; other indices give "".
    std::string getItemText(int index) const;
    /// Exists false, no items.
    void clear();
    int readFromFile(const std::string& fileName);

    /// Text of the first item of that name (ASCII case folded), by its type indicator.
    std::string itemText(std::string_view name) const;
    const std::vector<TagItem>& items() const { return tagItems_; }

    bool exists = false;
    /// Every text, number and freeform item of the list under the common names, all the
    /// values of each (MusicBrainz Picard's mapping).
    TagMap tagMap;

  private:
    std::vector<TagItem> tagItems_;
};

/// Analyser of an MP4 file's sound track. readFromFile reports every failure as false;
/// the fields keep what was found until then.
class TAudioMP4 {
  public:
    TAudioMP4() { clear(); }

    void clear();
    bool readFromFile(const std::string& fileName);
    /// Seconds; -1 until the sound track's length is known.
    double duration() const { return duration_; }

    TTagMp4 tag;
    bool isMPEG4Audio = false;
    bool hasSound = false;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    std::string codecName;
    int64_t fileSize = 0;
    /// The sound track's sample entry format ("mp4a", "alac", "samr", ...).
    std::string sampleFormat;

  private:
    double duration_ = -1;

    bool readSoundTrack(TAtomTree& tree, TagFileReader& file, int trak);
    void decodeEsds(std::string_view esds);
    void decodeAudioSpecificConfig(std::string_view config);
};

/// The display names of an AudioSpecificConfig's audio object type and of an "esds"
/// object type indication ("" when not known).
std::string mp4ProfileName(uint32_t audioObjectType);
std::string mp4ObjectTypeName(uint32_t indication, bool& known);

/// One item to set in an item list. `freeformName` names a "----" item (mean
/// "com.apple.iTunes"); without `data` the item is removed.
struct MP4ItemChange {
    std::string name;
    std::string freeformName;
    std::optional<std::string> data;      // the data atom's payload: type, locale, value
    std::vector<std::string> moreData{};  // payloads of further data atoms ("covr")
};

/// The data payload of a UTF-8 text item, and of a "trkn" number pair.
std::string mp4TextData(std::string_view utf8);
std::string mp4TrackData(uint16_t track, uint16_t total);
/// The data payload of a "disk" number pair (two bytes shorter than "trkn").
std::string mp4DiscData(uint16_t disc, uint16_t total);

/// Applies the changes to the file's item list (creating "udta", "meta" and "ilst" when
/// missing), keeping every other item and atom. The file is replaced by a complete new
/// copy (chunk offsets moved when the movie precedes the media data); a damaged or
/// fragmented file, or any failure, leaves it as it was and gives false.
bool updateMP4Items(const std::string& fileName, const std::vector<MP4ItemChange>& changes);

/// The pictures of the "covr" item, one per data atom (JPEG, PNG or BMP).
void readMP4Pictures(const std::string& fileName, TPictureList& pictures);

/// The six common values as (c)nam, (c)ART, (c)alb, "trkn" (number and total parsed from
/// the Track text "N" or "N/M"), (c)day and (c)gen; an empty value removes its item. With
/// a map of fields, every field goes into its item, one data atom a value, and a field
/// with no item of its own into a "----" item of its name (as Picard writes them).
bool saveMP4Tags(const std::string& fileName, const TagFrame& tags, uint32_t track);

/// The six common values of an MP4 file (title, artist, album, track, year, genre) and
/// its map of fields.
void getMP4Tags(const TAudioMP4& mp4, TagFrame& tags);

}  // namespace sonomorph
