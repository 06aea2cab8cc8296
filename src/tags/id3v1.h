#pragma once
// ID3v1 tag at the end of a file, with the Lyrics3 version 2 block that may stand just
// before it. Read only: the program never writes or removes ID3v1 tags.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonomorph {

/// The genre names of ID3v1 genre numbers 0 to 147.
extern const std::array<std::string_view, 148> ID3v1Genres;

/// Plain analyser object: Clear, ReadFromFile, fields. Text fields are UTF-8 (the
/// 8-bit fields are taken as UTF-8 when they are valid UTF-8, else as Latin-1).
/// Not shared between threads.
class TID3v1 {
  public:
    TID3v1() { Clear(); }

    void Clear();
    /// False only when the file cannot be opened or read; a file without a tag gives
    /// true with Exists false.
    bool ReadFromFile(const std::string& fileName);

    /// Track as decimal text, empty when 0.
    std::string TrackText() const;
    /// Name of GenreID, empty when it is not in the genre table.
    std::string GenreName() const;
    /// Bytes of the Lyrics3 block including its 15-byte footer; 0 without one.
    int32_t Lyrics3TotalSize() const;
    /// Bytes that this tag and its Lyrics3 block take at the end of the file.
    int32_t TotalTagSize() const;

    bool Exists = false;
    uint8_t VersionID = 1;  // 1 = ID3v1.0, 2 = ID3v1.1
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Year;
    std::string Comment;
    uint8_t Track = 0;
    uint8_t GenreID = 255;
    bool HasLyrics3 = false;
    int32_t Lyrics3Size = 0;
    std::string Lyrics3Author;
    std::string Lyrics3Text;
    std::string Lyrics3Image;  // raw bytes

  private:
    void SetTitle(std::string_view raw);
    void SetArtist(std::string_view raw);
    void SetAlbum(std::string_view raw);
    void SetYear(std::string_view raw);
    void SetComment(std::string_view raw);
    void ReadLyrics3(class TagFileReader& file, int64_t footerDistance);
};

}  // namespace sonomorph
