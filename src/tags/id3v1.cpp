/*
 * Reads an ID3v1 tag from the last 128 bytes of a file, and the Lyrics3 version 2 block that may
 * stand in front of it (or at the very end when there is no tag). readFrom clears the object,
 * parses the fixed 128-byte layout, then calls readLyrics3 with the distance of the 15-byte
 * Lyrics3 footer from the end of the file. Lyrics3 fields are read second, so they replace title,
 * artist, album and comment taken from the tag. Texts end as UTF-8, and genre names come from
 * kID3v1Genres indexed by genreID.
 */
#include "tags/id3v1.h"

#include <charconv>

#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

// Indexed directly by the stored genre byte, which can reach 255, so every lookup must check the
// index against size() as genreName does.
const std::array<std::string_view, 148> kID3v1Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // Extensions beyond the original list, in their customary order.
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop"};

namespace {

// The fixed ID3v1 length, and the Lyrics3 footer: six size digits followed by the nine-byte
// "LYRICS200" marker.
constexpr int64_t kTagSize = 128;
constexpr int64_t kLyricsFooterSize = 15;

// A field of decimal digits only (Lyrics3 sizes); -1 when it is anything else.
int64_t decimalField(std::string_view digits) {
    if (digits.empty()) return -1;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value < 0) return -1;
    return value;
}

// All five fixed-width setters share this one conversion, so they treat padding and encoding
// alike.
std::string text8(std::string_view raw) { return legacyToUtf8(trimRightControl(raw)); }

// Lyrics line ends: a lone CR becomes CR LF, and CR LF LF collapses to CR LF.
std::string normaliseLyrics(std::string text) {
    std::string widened;
    for (size_t i = 0; i < text.size(); ++i) {
        widened += text[i];
        if (text[i] == '\r') widened += '\n';
    }
    std::string out;
    for (size_t i = 0; i < widened.size(); ++i) {
        if (widened.compare(i, 3, "\r\n\n") == 0) {
            out += "\r\n";
            i += 2;
        } else {
            out += widened[i];
        }
    }
    return out;
}

}  // namespace

void TID3v1::clear() {
    exists = false;
    versionID = 1;
    title.clear();
    artist.clear();
    album.clear();
    year.clear();
    comment.clear();
    track = 0;
    // 255 lies outside the genre table, so genreName gives an empty name until a tag sets a genre.
    genreID = 255;
    hasLyrics3 = false;
    lyrics3Size = 0;
    lyrics3Author.clear();
    lyrics3Text.clear();
    lyrics3Image.clear();
}

void TID3v1::setTitle(std::string_view raw) { title = text8(raw); }
void TID3v1::setArtist(std::string_view raw) { artist = text8(raw); }
void TID3v1::setAlbum(std::string_view raw) { album = text8(raw); }
void TID3v1::setComment(std::string_view raw) { comment = text8(raw); }
// Only the first four bytes are kept, even if a longer view is passed.
void TID3v1::setYear(std::string_view raw) { year = text8(raw.substr(0, 4)); }

std::string TID3v1::trackText() const { return track == 0 ? std::string() : std::to_string(track); }

std::string TID3v1::genreName() const {
    return genreID < kID3v1Genres.size() ? std::string(kID3v1Genres[genreID]) : std::string();
}

int32_t TID3v1::lyrics3TotalSize() const {
    // Example: a stated size of 200 gives 215, and totalTagSize then gives 343 with a tag present.
    return lyrics3Size > 0 ? lyrics3Size + static_cast<int32_t>(kLyricsFooterSize) : 0;
}

int32_t TID3v1::totalTagSize() const {
    return lyrics3TotalSize() + (exists ? static_cast<int32_t>(kTagSize) : 0);
}

bool TID3v1::readFromFile(const std::string& fileName) {
    TagFileReader file(fileName);
    return readFrom(file);
}

bool TID3v1::readFrom(TagFileReader& file) {
    clear();
    if (!file.isOpen()) return false;

    std::string tag;
    // A file shorter than 128 bytes simply has no tag; the Lyrics3 search below still runs.
    if (file.size() >= kTagSize && file.readExact(file.size() - kTagSize, kTagSize, tag) &&
        tag.compare(0, 3, "TAG") == 0) {
        exists = true;
        const auto b125 = static_cast<unsigned char>(tag[125]);
        const auto b126 = static_cast<unsigned char>(tag[126]);
        // Version 1.1 keeps the track in byte 126 behind a zero (or space) at byte 125. Example:
        // bytes 0 and 7 give track 7 and a 28-byte comment; two padding spaces stay version 1.0
        // with a 30-byte comment.
        const bool v11 = (b125 == 0 && b126 != 0) || (b125 == ' ' && b126 != ' ');
        versionID = v11 ? 2 : 1;
        const std::string_view t(tag);
        setTitle(t.substr(3, 30));
        setArtist(t.substr(33, 30));
        setAlbum(t.substr(63, 30));
        setYear(t.substr(93, 4));
        setComment(t.substr(97, v11 ? 28 : 30));
        if (v11) track = b126;
        genreID = static_cast<uint8_t>(tag[127]);
    }
    // A missing "TAG" only leaves exists false; only the reader's failed state makes the result
    // false.
    if (file.failed()) return false;

    // The footer ends where the tag begins: 143 bytes from the end with a tag, 15 without.
    readLyrics3(file, kLyricsFooterSize + (exists ? kTagSize : 0));
    return !file.failed();
}

void TID3v1::readLyrics3(TagFileReader& file, int64_t footerDistance) {
    std::string footer;
    if (!file.readExact(file.size() - footerDistance, kLyricsFooterSize, footer)) return;
    if (footer.compare(6, 9, "LYRICS200") != 0) return;
    // The first six footer characters give the size of the block from "LYRICSBEGIN" up to the
    // footer.
    const int64_t size = decimalField(std::string_view(footer).substr(0, 6));
    if (size <= 0) return;

    // The stated size must point at "LYRICSBEGIN" inside the file.
    const int64_t begin = file.size() - footerDistance - size;
    std::string marker;
    // size is checked against 11 first, because the marker alone takes 11 bytes.
    if (size < 11 || begin < 0 || !file.readExact(begin, 11, marker) || marker != "LYRICSBEGIN") {
        return;
    }
    // Set only after the marker is confirmed, so a stray "LYRICS200" footer adds nothing.
    hasLyrics3 = true;
    lyrics3Size = static_cast<int32_t>(size);

    const int64_t end = begin + size;
    // Each field has a three-letter id and a five-digit length (8 bytes in all). The walk stops
    // when fewer than 8 bytes remain before end.
    for (int64_t pos = begin + 11; pos + 8 <= end;) {
        std::string head;
        if (!file.readExact(pos, 8, head)) return;
        const int64_t length = decimalField(std::string_view(head).substr(3, 5));
        // A length running past the block stops the walk; fields read earlier are kept.
        if (length < 0 || pos + 8 + length > end) return;
        std::string data;
        if (!file.readExact(pos + 8, static_cast<size_t>(length), data)) return;
        pos += 8 + length;

        const std::string_view id = std::string_view(head).substr(0, 3);
        // IND data is read for its length only and is not stored.
        if (id == "IND") continue;
        if (id == "LYR") {
            // These assignments replace the ID3v1 values set above, since the Lyrics3 block is
            // read after the tag.
            lyrics3Text = normaliseLyrics(legacyToUtf8(trimControl(data)));
        } else if (id == "INF") {
            comment = legacyToUtf8(trimControl(data));
        } else if (id == "AUT") {
            lyrics3Author = legacyToUtf8(trimControl(data));
        } else if (id == "EAL") {
            album = legacyToUtf8(trimControl(data));
        } else if (id == "EAR") {
            artist = legacyToUtf8(trimControl(data));
        } else if (id == "ETT") {
            title = legacyToUtf8(trimControl(data));
        } else if (id == "IMG") {
            // Image data is kept as raw bytes, with no trimming or conversion.
            lyrics3Image = data;
        } else {
            // An unknown id ends the walk, keeping whatever was already read.
            return;
        }
    }
}

}  // namespace sonomorph
