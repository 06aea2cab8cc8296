#pragma once
// ID3v2 tag at the start of a file: versions 2.2, 2.3 and 2.4 are read (with
// unsynchronisation and extended headers); a new version 2.3 tag is written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tags/picture.h"
#include "tags/tag_frame.h"

namespace sonomorph {

/// Plain analyser object. Text fields are UTF-8; each frame is converted from its own
/// encoding (Latin-1, UTF-16 with byte-order mark, UTF-16BE, UTF-8) when read, and
/// written as Latin-1 when it fits, else as UTF-16 with a byte-order mark.
/// Not shared between threads.
class TID3v2 {
  public:
    TID3v2() = default;

    void Clear();
    /// False when the file cannot be opened or holds fewer than 10 bytes; a file without
    /// a tag gives true with Exists false. With `pictures`, the APIC (version 2.2: PIC)
    /// frames are gathered into it as well.
    bool ReadFromFile(const std::string& fileName, TPictureList* pictures = nullptr);
    /// Writes the current fields as a new tag at the start of the file: in place when
    /// the old tag has room (and no more than 4096 bytes), else through a complete new
    /// copy that replaces the file. The audio data is never changed; on failure the
    /// file is left as it was.
    bool SaveToFile(const std::string& fileName) const;

    /// Store the value without leading and trailing characters of codes 0 to 32.
    void SetTitle(std::string_view value);
    void SetArtist(std::string_view value);
    void SetAlbum(std::string_view value);
    void SetTrack(uint16_t value) { Track = value; }
    void SetYear(std::string_view value);
    void SetGenre(std::string_view value);

    bool Exists = false;
    uint8_t VersionID = 0;
    /// Whole tag size in bytes, header (and footer) included; 0 when the stated size
    /// does not fit the file.
    int32_t Size = 0;
    std::string Title;
    std::string Artist;
    std::string Album;
    uint16_t Track = 0;
    std::string TrackString;
    std::string Year;
    std::string Genre;
    std::string Comment;
    std::string Composer;
    std::string Encoder;
    std::string Copyright;
    std::string Language;
    std::string Link;
    std::string AudioSize;
    /// Written as APIC frames after the text frames.
    std::vector<TPicture> Pictures;
};

/// Writes the six texts and the pictures of `tags` as an ID3v2 tag into an MP3 output,
/// with `track` as its track number (0: none); no ID3v1 tag is written.
bool SaveID3v2Tags(const std::string& fileName, const TagFrame& tags, uint32_t track);

}  // namespace sonomorph
