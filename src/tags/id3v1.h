#pragma once
// ID3v1 tag at the end of a file, with the Lyrics3 version 2 block that may stand just
// before it. Read only: the program never writes or removes ID3v1 tags.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonomorph {

class TagFileReader;

/// The genre names of ID3v1 genre numbers 0 to 147.
extern const std::array<std::string_view, 148> kID3v1Genres;

/// Plain analyser object: Clear, readFromFile, fields. Text fields are UTF-8 (the
/// 8-bit fields are taken as UTF-8 when they are valid UTF-8, else as Latin-1).
/// Not shared between threads.
class TID3v1 {
  public:
    TID3v1() { clear(); }

    void clear();
    /// False only when the file cannot be opened or read; a file without a tag gives
    /// true with Exists false.
    bool readFromFile(const std::string& fileName);
    /// The same from a file already open, so that one analysis opens it once.
    bool readFrom(TagFileReader& file);

    /// Track as decimal text, empty when 0.
    std::string trackText() const;
    /// Name of GenreID, empty when it is not in the genre table.
    std::string genreName() const;
    /// Bytes of the Lyrics3 block including its 15-byte footer; 0 without one.
    int32_t lyrics3TotalSize() const;
    /// Bytes that this tag and its Lyrics3 block take at the end of the file.
    int32_t totalTagSize() const;

    bool exists = false;
    uint8_t versionID = 1;  // 1 = ID3v1.0, 2 = ID3v1.1
    std::string title;
    std::string artist;
    std::string album;
    std::string year;
    std::string comment;
    uint8_t track = 0;
    uint8_t genreID = 255;
    bool hasLyrics3 = false;
    int32_t lyrics3Size = 0;
    std::string lyrics3Author;
    std::string lyrics3Text;
    std::string lyrics3Image;  // raw bytes

  private:
    void setTitle(std::string_view raw);
    void setArtist(std::string_view raw);
    void setAlbum(std::string_view raw);
    void setYear(std::string_view raw);
    void setComment(std::string_view raw);
    void readLyrics3(class TagFileReader& file, int64_t footerDistance);
};

}  // namespace sonomorph
