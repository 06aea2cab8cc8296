#include "formats/wma/wma_tags.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/wma/asf_header.h"
#include "formats/wma/wma_formats.h"
#include "tags/bytes.h"
#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

[[noreturn]] void missingFile(const std::string& fileName) {
    throw WMATagsError("The file\r\n" + fileName + "\r\ndoes'nt exists!");
}

std::string dword(uint32_t v) {
    std::string s;
    appendLe32(s, v);
    return s;
}
std::string qword(uint64_t v) { return dword(static_cast<uint32_t>(v)) + dword(uint32_t(v >> 32)); }

// One attribute into the record; a later attribute of a name replaces an earlier one.
void readAttribute(const std::string& name, uint16_t type, const std::string& value,
                   TTagsData& tags) {
    const std::string key = upper(name);
    if (type == kAsfTypeString) {
        const std::string text = utf16ToUtf8(value, false);
        const std::pair<const char*, std::string TTagsData::*> shortFields[] = {
            {"WM/ENCODEDBY", &TTagsData::encodedBy},
            {"WMFSDKVERSION", &TTagsData::sdkVersion},
            {"WM/GENRE", &TTagsData::genre},
            {"AUTHOR", &TTagsData::author},
            {"TITLE", &TTagsData::title},
            {"WM/ALBUMTITLE", &TTagsData::albumTitle},
            {"WM/COMPOSER", &TTagsData::composer},
            {"WM/URL", &TTagsData::url},
            {"WM/YEAR", &TTagsData::year},
            {"WM/TRACKNUMBER", &TTagsData::trackNumber},
            {"COPYRIGHT", &TTagsData::copyright},
        };
        for (const auto& [fieldName, field] : shortFields)
            if (key == fieldName) tags.*field = cutTagText(text);
        if (key == "DESCRIPTION") tags.description = text;
        if (key == "WM/LYRICS") tags.lyrics = text;
    } else if (type == kAsfTypeBool && !value.empty()) {
        const bool on = value[0] != 0;
        if (key == "ISVBR") tags.isVBR = on;
        if (key == "IS_PROTECTED") tags.isProtected = on;
    } else if (type == kAsfTypeDword && value.size() >= 4) {
        if (key == "BITRATE") tags.bitrate = static_cast<int32_t>(le32(ubytes(value)));
        // Media players often store the track as a number.
        if (key == "WM/TRACKNUMBER") tags.trackNumber = std::to_string(le32(ubytes(value)));
    } else if (type == kAsfTypeQword && value.size() >= 8) {
        const uint64_t v = le64(ubytes(value));
        if (key == "FILESIZE") tags.fileSize = static_cast<int64_t>(v);
        if (key == "DURATION") tags.duration = static_cast<int32_t>(v / 10000000);
    }
}

// The first stored attribute of exactly this name; null when there is none.
AsfAttribute* findAttribute(AsfHeader& header, std::string_view name) {
    for (auto& a : header.attributes)
        if (a.name == name) return &a;
    return nullptr;
}

// Text as stored: UTF-16LE with a terminating zero.
std::string storedText(const std::string& utf8) {
    return utf8ToUtf16(utf16ToUtf8(utf8ToUtf16(utf8, false), false), false) + std::string(2, '\0');
}

// A new attribute in the object a player looks for it in: the content description holds
// its five fields, the metadata library what the extended content description cannot.
// With `repeated`, a further value of a name already in its object goes to the metadata
// library, as mutagen writes repeated values.
void addAttribute(AsfHeader& header, const std::string& name, uint16_t type, std::string value,
                  bool repeated = false) {
    AsfAttribute a;
    a.name = name;
    a.type = type;
    a.value = std::move(value);
    const bool content = std::find(kAsfContentFields.begin(), kAsfContentFields.end(), name) !=
                         kAsfContentFields.end();
    if (content && type == kAsfTypeString)
        a.place = AsfPlace::ContentDescription;
    else
        a.place = a.value.size() > 0xFFFF ? AsfPlace::MetadataLibrary : AsfPlace::ExtendedContent;
    const bool taken =
        std::any_of(header.attributes.begin(), header.attributes.end(),
                    [&](const AsfAttribute& b) { return b.name == name && b.place == a.place; });
    if (repeated && taken) a.place = AsfPlace::MetadataLibrary;
    header.attributes.push_back(std::move(a));
}

// ASF attribute names of the common fields (MusicBrainz Picard's mapping). Picard's own
// identifiers are named by picardName; any other attribute keeps its own name.
struct AttributeKey {
    std::string_view attribute;
    std::string_view key;
};
constexpr std::array<AttributeKey, 42> kAttributeKeys{{
    {"Title", "TITLE"},
    {"Author", "ARTIST"},
    {"Copyright", "COPYRIGHT"},
    {"Description", "COMMENT"},
    {"WM/AlbumTitle", "ALBUM"},
    {"WM/AlbumArtist", "ALBUMARTIST"},
    {"WM/TrackNumber", "TRACKNUMBER"},
    {"TotalTracks", "TRACKTOTAL"},
    {"WM/PartOfSet", "DISCNUMBER"},
    {"TotalDiscs", "DISCTOTAL"},
    {"WM/Year", "DATE"},
    {"WM/OriginalReleaseTime", "ORIGINALDATE"},
    {"WM/OriginalReleaseYear", "ORIGINALYEAR"},
    {"WM/OriginalAlbumTitle", "ORIGINALALBUM"},
    {"WM/OriginalArtist", "ORIGINALARTIST"},
    {"WM/Genre", "GENRE"},
    {"WM/Composer", "COMPOSER"},
    {"WM/Writer", "LYRICIST"},
    {"WM/Conductor", "CONDUCTOR"},
    {"WM/ModifiedBy", "REMIXER"},
    {"WM/Producer", "PRODUCER"},
    {"WM/ContentGroupDescription", "GROUPING"},
    {"WM/SubTitle", "SUBTITLE"},
    {"WM/SetSubTitle", "DISCSUBTITLE"},
    {"WM/Lyrics", "LYRICS"},
    {"WM/BeatsPerMinute", "BPM"},
    {"WM/InitialKey", "KEY"},
    {"WM/IsCompilation", "COMPILATION"},
    {"WM/Publisher", "LABEL"},
    {"WM/ISRC", "ISRC"},
    {"WM/Mood", "MOOD"},
    {"WM/Language", "LANGUAGE"},
    {"WM/Media", "MEDIA"},
    {"WM/Barcode", "BARCODE"},
    {"WM/CatalogNo", "CATALOGNUMBER"},
    {"WM/EncodedBy", "ENCODEDBY"},
    {"WM/AuthorURL", "WEBSITE"},
    {"WM/ArtistSortOrder", "ARTISTSORT"},
    {"WM/AlbumSortOrder", "ALBUMSORT"},
    {"WM/AlbumArtistSortOrder", "ALBUMARTISTSORT"},
    {"WM/TitleSortOrder", "TITLESORT"},
    {"WM/ComposerSortOrder", "COMPOSERSORT"},
}};

// Attributes of the encoder and the file's making: a new file made from it has its own.
constexpr std::array<std::string_view, 10> kFileAttributes{"WMFSDKVersion",
                                                           "WMFSDKNeeded",
                                                           "WM/EncodingSettings",
                                                           "WM/EncodingTime",
                                                           "WM/ToolName",
                                                           "WM/ToolVersion",
                                                           "DeviceConformanceTemplate",
                                                           "IsVBR",
                                                           "WM/MediaPrimaryClassID",
                                                           "WM/Picture"};

const AttributeKey* findRow(const std::function<bool(const AttributeKey&)>& match) {
    const auto row = std::find_if(kAttributeKeys.begin(), kAttributeKeys.end(), match);
    return row != kAttributeKeys.end() ? &*row : nullptr;
}

// The field an attribute carries and its value as text; nothing when it carries none.
std::optional<std::pair<std::string, std::string>> attributeField(const AsfAttribute& a) {
    if (a.stream != 0) return std::nullopt;
    if (std::any_of(kFileAttributes.begin(), kFileAttributes.end(),
                    [&](std::string_view n) { return sameTagKey(n, a.name); }))
        return std::nullopt;
    const AttributeKey* row =
        findRow([&](const AttributeKey& r) { return sameTagKey(r.attribute, a.name); });
    std::string key = row ? std::string(row->key) : std::string(picardKey(a.name));
    if (sameTagKey(key.substr(0, std::min<size_t>(key.size(), 11)), "REPLAYGAIN_"))
        key = upperTagKey(key);
    if (key.empty() || describesFile(key)) return std::nullopt;
    const uint8_t* v = ubytes(a.value);
    std::string text;
    switch (a.type) {
        case kAsfTypeString:
            text = utf16ToUtf8(a.value, false);
            break;
        case kAsfTypeBool:
            // The compilation flag; other flags describe the file.
            if (!row || a.value.empty()) return std::nullopt;
            text = a.value.find_first_not_of('\0') != std::string::npos ? "1" : "0";
            break;
        case kAsfTypeDword:
        case kAsfTypeQword:
        case kAsfTypeWord: {
            // Numbers of the named fields only (track, disc, tempo); others are technical.
            const size_t width = a.type == kAsfTypeWord ? 2 : a.type == kAsfTypeDword ? 4 : 8;
            if (!row || a.value.size() < width) return std::nullopt;
            text = std::to_string(width == 2 ? le16(v) : width == 4 ? le32(v) : le64(v));
            break;
        }
        default:
            return std::nullopt;
    }
    return std::pair{std::move(key), std::move(text)};
}

// The attribute name of a field: its own one, Picard's, or the field's name.
std::string attributeName(std::string_view key) {
    const AttributeKey* row =
        findRow([&](const AttributeKey& r) { return sameTagKey(r.key, key); });
    return row ? std::string(row->attribute) : freeFieldName(key, '/');
}

// A new header and the file's unchanged remainder replace the file at once, so a failure
// leaves it as it was.
bool rewriteHeader(const std::string& fileName, const AsfHeader& header, int64_t fileSize) {
    const uint64_t rest = static_cast<uint64_t>(fileSize) - header.headerSize();
    std::vector<FilePiece> pieces;
    pieces.emplace_back(header.serialize(rest));
    pieces.emplace_back(FileRange{static_cast<int64_t>(header.headerSize()), fileSize});
    return rewriteFile(fileName, pieces);
}

void replacePictures(AsfHeader& header, const std::vector<TPicture>& pictures) {
    std::erase_if(header.attributes, [](const AsfAttribute& a) { return a.name == "WM/Picture"; });
    for (const auto& picture : pictures)
        addAttribute(header, "WM/Picture", kAsfTypeBinary, buildASFPicture(picture));
}

}  // namespace

void clearTagsData(TTagsData& tags) { tags = TTagsData{}; }

std::string cutTagText(const std::string& text) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Count lead bytes only: the cut never splits a character.
        if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == kTagsShortLength) return text.substr(0, i);
    }
    return text;
}

void readWMATags(const AsfHeader& header, int64_t fileSize, TTagsData& tags) {
    clearTagsData(tags);
    // The facts the header states come first, then the stored attributes in file order.
    const auto flag = [](bool b) { return dword(b ? 1 : 0); };
    readAttribute("Duration", kAsfTypeQword, qword(header.duration()), tags);
    readAttribute("Bitrate", kAsfTypeDword, dword(header.audioBitrate()), tags);
    readAttribute("FileSize", kAsfTypeQword, qword(static_cast<uint64_t>(fileSize)), tags);
    readAttribute("IsVBR", kAsfTypeBool, flag(header.isVBR()), tags);
    readAttribute("Is_Protected", kAsfTypeBool, flag(header.isProtected), tags);
    for (const auto& a : header.attributes) readAttribute(a.name, a.type, a.value, tags);
}

bool loadWMATags(const std::string& fileName, TTagsData& tags) {
    if (!fileExists(fileName)) return true;
    if (!wmLoadRuntime()) return false;
    AsfHeader header;
    int64_t fileSize = 0;
    // A file that is no ASF file simply has no attributes.
    if (!readAsfHeader(fileName, header, &fileSize)) {
        clearTagsData(tags);
        return true;
    }
    readWMATags(header, fileSize, tags);
    return true;
}

bool saveWMATags(const std::string& fileName, const TTagsData& tags) {
    if (!fileExists(fileName)) missingFile(fileName);
    if (!wmLoadRuntime()) return false;
    AsfHeader header;
    int64_t fileSize = 0;
    if (!readAsfHeader(fileName, header, &fileSize)) return false;
    bool changed = false;
    const std::pair<const char*, const std::string*> fields[] = {
        {"WM/EncodedBy", &tags.encodedBy},
        {"WM/Genre", &tags.genre},
        {"Author", &tags.author},
        {"WM/Composer", &tags.composer},
        {"Title", &tags.title},
        {"WM/AlbumTitle", &tags.albumTitle},
        {"WM/Year", &tags.year},
        {"WM/TrackNumber", &tags.trackNumber},
        {"WM/URL", &tags.url},
        {"Copyright", &tags.copyright},
        {"Description", &tags.description},
        {"WM/Lyrics", &tags.lyrics},
    };
    for (const auto& [name, field] : fields) {
        AsfAttribute* stored = findAttribute(header, name);
        if (stored && !field->empty()) {
            // The first attribute of the name takes the text, in whatever object holds it.
            stored->type = kAsfTypeString;
            stored->language = 0;
            stored->value = storedText(*field);
        } else if (stored) {
            header.attributes.erase(header.attributes.begin() +
                                    (stored - header.attributes.data()));
        } else if (!field->empty()) {
            addAttribute(header, name, kAsfTypeString, storedText(*field));
        } else {
            continue;
        }
        changed = true;
    }
    if (!tags.pictures.empty()) {
        replacePictures(header, tags.pictures);
        changed = true;
    }
    return !changed || rewriteHeader(fileName, header, fileSize);
}

TagMap asfTagMap(const AsfHeader& header) {
    TagMap map;
    for (const auto& a : header.attributes)
        if (auto field = attributeField(a)) map.add(field->first, std::move(field->second));
    splitNumberPair(map, tagkey::kTrackNumber, tagkey::kTrackTotal);
    splitNumberPair(map, tagkey::kDiscNumber, tagkey::kDiscTotal);
    return map;
}

void putAsfTagMap(AsfHeader& header, const TagMap& map) {
    std::erase_if(header.attributes,
                  [](const AsfAttribute& a) { return attributeField(a).has_value(); });
    // The disc and its total share one attribute, "2/3"; several totals keep their own.
    const auto* totals = map.find(tagkey::kDiscTotal);
    const bool oneTotal = !totals || totals->size() == 1;
    const std::string disc = oneTotal ? joinNumberPair(map, tagkey::kDiscNumber, tagkey::kDiscTotal)
                                      : map.first(tagkey::kDiscNumber);
    for (const auto& entry : map.entries()) {
        const std::string_view key = entry.key;
        if (describesFile(key) ||
            (oneTotal && !disc.empty() && sameTagKey(key, tagkey::kDiscTotal)))
            continue;
        const std::string name = attributeName(key);
        if (name.empty()) continue;
        // One flag is a boolean; anything else stays text, so no value is lost.
        if (sameTagKey(key, tagkey::kCompilation) && entry.values.size() == 1 &&
            (entry.values.front() == "0" || entry.values.front() == "1")) {
            addAttribute(header, name, kAsfTypeBool, dword(entry.values.front() == "1"));
            continue;
        }
        std::vector<std::string> values = entry.values;
        if (sameTagKey(key, tagkey::kDiscNumber)) values.front() = disc;
        for (const auto& value : values)
            addAttribute(header, name, kAsfTypeString, storedText(value), true);
    }
}

bool saveWMAOutputTags(const std::string& fileName, const TagFrame& tags, uint32_t) {
    if (!tags.fields.empty()) {
        if (!fileExists(fileName)) missingFile(fileName);
        AsfHeader header;
        int64_t fileSize = 0;
        if (!wmLoadRuntime() || !readAsfHeader(fileName, header, &fileSize)) return false;
        putAsfTagMap(header, withSixValues(tags, tags.track));
        if (!tags.pictures.empty()) replacePictures(header, tags.pictures);
        return rewriteHeader(fileName, header, fileSize);
    }
    // The output's own attributes are read first so that the others survive.
    TTagsData data;
    loadWMATags(fileName, data);
    data.genre = cutTagText(tags.genre);
    data.author = cutTagText(tags.artist);
    data.title = cutTagText(tags.title);
    data.albumTitle = cutTagText(tags.album);
    data.year = cutTagText(tags.year);
    data.trackNumber = cutTagText(tags.track);
    data.pictures = tags.pictures;
    return saveWMATags(fileName, data);
}

}  // namespace sonomorph
