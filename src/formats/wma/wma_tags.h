#pragma once
// The flat tag record of Windows Media files and the two operations that read it from
// and write it into a file, over our own ASF header code.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/wma/asf_header.h"
#include "tags/picture.h"
#include "tags/tag_frame.h"
#include "tags/tag_map.h"

namespace sonomorph {

/// Raised by the tag operations with their fixed messages.
class WMATagsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Short strings hold at most 255 characters; the description and lyrics are whole.
/// Text is UTF-8.
struct TTagsData {
    std::string encodedBy;
    std::string sdkVersion;  // read only
    std::string genre;
    std::string author;
    std::string title;
    std::string albumTitle;
    std::string composer;
    std::string url;
    std::string trackNumber;
    std::string year;
    std::string copyright;
    std::string description;
    std::string lyrics;
    int32_t bitrate = 0;       // bit/s; read only
    int64_t fileSize = 0;      // read only
    int32_t duration = 0;      // whole seconds, remainder dropped; read only
    bool isVBR = false;        // read only
    bool isProtected = false;  // read only
    /// Written as "WM/Picture" attributes in place of the file's own, when not empty;
    /// not read.
    std::vector<TPicture> pictures;
};

inline constexpr int kTagsShortLength = 255;
inline constexpr const char* kLoadTagsFailed = "Could Not Load Tags!";
inline constexpr const char* kSaveTagsFailed = "Could not save Tags!";

void clearTagsData(TTagsData& tags);

/// The first `kTagsShortLength` characters of a UTF-8 text.
std::string cutTagText(const std::string& text);

/// The record of a parsed header of a file of `fileSize` bytes: first the facts the
/// header states (duration, bit rate, file size, VBR, protection), then the stored
/// attributes in order, a later one of a name replacing an earlier one.
void readWMATags(const AsfHeader& header, int64_t fileSize, TTagsData& tags);

/// The attributes of a parsed header as fields under the common names (MusicBrainz
/// Picard's mapping): every text attribute, each value of a repeated one, the compilation
/// flag and numeric track, disc and tempo attributes; "WM/PartOfSet" "2/3" gives the disc
/// and its total. Attributes that describe the file (encoder, SDK, settings) are left out.
TagMap asfTagMap(const AsfHeader& header);

/// Replaces the header's attributes that carry fields (as asfTagMap reads them) by the
/// fields of `map`: each field's first value in the content description (its five
/// fields) or the extended content description, further values as repeated attributes in
/// the metadata library, as mutagen places them.
void putAsfTagMap(AsfHeader& header, const TagMap& map);

/// Reads the attributes of a file into `tags`. A missing file leaves `tags` as it was
/// and returns true; a file that is no ASF file has none. Returns false where the
/// message kLoadTagsFailed belongs (FFmpeg lacks what WMA needs).
bool loadWMATags(const std::string& fileName, TTagsData& tags);

/// Writes the twelve text fields into the file: a non-empty field replaces the first
/// attribute of its name or is added, an empty one deletes that attribute. The file is
/// rewritten through a temporary file, so a failure leaves it as it was. Returns false
/// where the message kSaveTagsFailed belongs (WMA is not available, the file is no ASF
/// file, or it could not be rewritten). Throws WMATagsError "The file\r\n...\r\ndoes'nt
/// exists!" for a missing file.
bool saveWMATags(const std::string& fileName, const TTagsData& tags);

/// Writes the six texts and the pictures of `tags` into a WMA output's attributes, each
/// text cut to 255 characters; the output's other attributes are kept and the track keeps
/// its text, so `track` is not used. With a map of fields, the map (the six values filling
/// in what it lacks) is written whole instead, by putAsfTagMap. Throws WMATagsError as
/// saveWMATags does.
bool saveWMAOutputTags(const std::string& fileName, const TagFrame& tags, uint32_t track);

}  // namespace sonomorph
