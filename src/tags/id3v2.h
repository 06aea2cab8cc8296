#pragma once
// ID3v2 tag at the start of a file: versions 2.2, 2.3 and 2.4 are read (with
// unsynchronisation and extended headers); a new version 2.3 tag is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/picture.h"
#include "tags/tag_frame.h"
#include "tags/tag_map.h"

namespace sonomorph {

class TagFileReader;

/// Plain analyser object. Text fields are UTF-8; each frame is converted from its own
/// encoding (Latin-1, UTF-16 with byte-order mark, UTF-16BE, UTF-8) when read, and
/// written as Latin-1 when it fits, else as UTF-16 with a byte-order mark.
/// Not shared between threads.
class TID3v2 {
  public:
    TID3v2() = default;

    void clear();
    /// False when the file cannot be opened or holds fewer than 10 bytes; a file without
    /// a tag gives true with Exists false. With `pictures`, the APIC (version 2.2: PIC)
    /// frames are gathered into it as well.
    bool readFromFile(const std::string& fileName, TPictureList* pictures = nullptr);
    /// The same from a file already open, so that one analysis opens it once.
    bool readFrom(TagFileReader& file, TPictureList* pictures = nullptr);
    /// Reads a tag held in memory, from its "ID3" header on (as RIFF and AIFF files keep
    /// it in a chunk). Bytes that are no tag leave Exists false.
    void readFromBytes(std::string_view tag, TPictureList* pictures = nullptr);
    /// Writes the current fields as a new tag at the start of the file: in place when
    /// the old tag has room (and no more than 4096 bytes), else through a complete new
    /// copy that replaces the file. The audio data is never changed; on failure the
    /// file is left as it was.
    bool saveToFile(const std::string& fileName) const;
    /// The tag saveToFile would write, without padding, as bytes (for a tag kept in a
    /// chunk); nothing when it is too large for the format.
    std::optional<std::string> render() const;

    /// Store the value without leading and trailing characters of codes 0 to 32.
    void setTitle(std::string_view value);
    void setArtist(std::string_view value);
    void setAlbum(std::string_view value);
    void setTrack(uint16_t value) { track = value; }
    void setYear(std::string_view value);
    void setGenre(std::string_view value);

    bool exists = false;
    uint8_t versionID = 0;
    /// Whole tag size in bytes, header (and footer) included; 0 when the stated size
    /// does not fit the file.
    int32_t size = 0;
    std::string title;
    std::string artist;
    std::string album;
    uint16_t track = 0;
    std::string trackString;
    std::string year;
    std::string genre;
    std::string comment;
    std::string composer;
    std::string encoder;
    std::string copyright;
    std::string language;
    std::string link;
    std::string audioSize;
    /// Written as APIC frames after the text frames.
    std::vector<TPicture> pictures;
    /// Every text field of the tag under the common names (TXXX under its description,
    /// version 2.3 dates joined to one ISO date, "n/total" split). When not empty,
    /// saveToFile writes it in place of the text fields above.
    TagMap tagMap;
    /// The version saveToFile writes: 3, or 4 (syncsafe frame sizes, TDRC dates).
    uint8_t writeVersion = 3;

  private:
    /// The frames of the current fields and pictures, in the order they are written.
    std::string renderFrames() const;
};

/// The tag that carries `tags` (the map when there is one, else the six texts) and its
/// pictures, with `track` as its track number (0: none).
TID3v2 id3v2TagOf(const TagFrame& tags, uint32_t track);

/// Writes the six texts and the pictures of `tags` as an ID3v2 tag into an MP3 output,
/// with `track` as its track number (0: none); no ID3v1 tag is written.
bool saveID3v2Tags(const std::string& fileName, const TagFrame& tags, uint32_t track);

}  // namespace sonomorph
