#include "engine/tag_transfer.h"

#include <array>
#include <charconv>

#include "formats/aac/mp4_info.h"
#include "formats/flac/flac_info.h"
#include "formats/ogg/ogg_info.h"
#include "formats/reader.h"
#include "formats/wma/wma_tags.h"
#include "tags/ape_tag.h"
#include "tags/id3v2.h"

namespace sonomorph {

namespace {

using TagWriter = bool (*)(const std::string& path, const TagFrame& tags, uint32_t track);

// ID3v2 for MP3 outputs; no ID3v1 tag is written.
bool writeID3v2(const std::string& path, const TagFrame& tags, uint32_t track) {
    TID3v2 tag;
    tag.SetTitle(tags.Title);
    tag.SetArtist(tags.Artist);
    tag.SetAlbum(tags.Album);
    tag.SetTrack(static_cast<uint16_t>(track));
    tag.SetYear(tags.Year);
    tag.SetGenre(tags.Genre);
    tag.Pictures = tags.Pictures;
    return tag.SaveToFile(path);
}

// APE items for Monkey's Audio outputs; the track keeps its text.
bool writeAPETag(const std::string& path, const TagFrame& tags, uint32_t) {
    TAPETag tag;
    tag.AppendField("Title", tags.Title);
    tag.AppendField("Artist", tags.Artist);
    tag.AppendField("Album", tags.Album);
    tag.AppendField("Track", tags.Track);
    tag.AppendField("Year", tags.Year);
    tag.AppendField("Genre", tags.Genre);
    for (const auto& picture : tags.Pictures) tag.AppendPicture(picture);
    return tag.SaveToFile(path);
}

// Windows Media attributes: the output's own attributes are read first so that the
// others survive; the track keeps its text.
bool writeWMATags(const std::string& path, const TagFrame& tags, uint32_t) {
    TTagsData data;
    LoadWMATags(path, data);
    data.Genre = cutTagText(tags.Genre);
    data.Author = cutTagText(tags.Artist);
    data.Title = cutTagText(tags.Title);
    data.AlbumTitle = cutTagText(tags.Album);
    data.Year = cutTagText(tags.Year);
    data.TrackNumber = cutTagText(tags.Track);
    data.Pictures = tags.Pictures;
    return SaveWMATags(path, data);
}

bool anyPicture(const TPicture&) { return true; }

struct TagWriterRow {
    std::string_view extension;  // lower case, with the dot
    TagWriter write;
    bool (*holds)(const TPicture&);  // whether the tag format has room for a picture
};

// One row per output type that carries tags; every other extension gets none.
constexpr std::array kTagWriters{
    TagWriterRow{".mp3", &writeID3v2, &anyPicture},
    TagWriterRow{".ape", &writeAPETag, &anyPicture},
    TagWriterRow{".ogg", &SaveOggTags, &anyPicture},
    TagWriterRow{".flac", &SaveFLACTags, &fitsFLACBlock},
    TagWriterRow{".wma", &writeWMATags, &anyPicture},
    TagWriterRow{".m4a", &SaveMP4Tags, &anyPicture},
};

}  // namespace

uint32_t fitpictures(std::string_view outputPath, std::vector<TPicture>& pictures) {
    const std::string ext = fileExtension(outputPath);
    for (const auto& row : kTagWriters) {
        if (row.extension != ext) continue;
        const auto before = pictures.size();
        std::erase_if(pictures, [&](const TPicture& p) { return !row.holds(p); });
        return static_cast<uint32_t>(before - pictures.size());
    }
    pictures.clear();
    return 0;
}

uint32_t tracknumber(std::string_view track) {
    int64_t value = 0;
    const char* begin = track.data();
    const char* end = track.data() + track.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    if (track.empty() || ec != std::errc() || stop != end || value <= 0 || value > 65535) return 0;
    return static_cast<uint32_t>(value);
}

bool transfertags(const std::string& outputPath, const TagFrame& tags) {
    const std::string ext = fileExtension(outputPath);
    for (const auto& row : kTagWriters) {
        if (row.extension == ext) return row.write(outputPath, tags, tracknumber(tags.Track));
    }
    return true;
}

}  // namespace sonomorph
