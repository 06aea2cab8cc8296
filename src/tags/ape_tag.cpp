#include "tags/ape_tag.h"

#include <algorithm>
#include <array>

#include "tags/bytes.h"
#include "tags/id3v1.h"
#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

constexpr int64_t kFooterSize = 32;
constexpr size_t kValueLimit = 250;  // longest value kept, in bytes
constexpr uint32_t kHasHeader = 0x80000000u;
constexpr uint32_t kIsHeader = 0x20000000u;
constexpr uint32_t kBinaryItem = 1u << 1;  // item flags bits 1-2: 1 = binary

void putLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A value up to its first zero byte, cut to the byte limit without splitting a
// character, in UTF-8.
std::string itemText(std::string_view raw) {
    raw = raw.substr(0, raw.find('\0'));
    if (isValidUtf8(raw)) return trimControl(cutUtf8(raw, kValueLimit));
    return trimControl(latin1ToUtf8(raw.substr(0, kValueLimit)));
}

// APE item names of the common fields, as taggers write them; any other item keeps its
// own name.
struct APEName {
    std::string_view ape;
    std::string_view key;
};
constexpr std::array<APEName, 18> kAPENames{{
    {"Title", "TITLE"},
    {"Artist", "ARTIST"},
    {"Album", "ALBUM"},
    {"Album Artist", "ALBUMARTIST"},
    {"Year", "DATE"},
    {"Genre", "GENRE"},
    {"Composer", "COMPOSER"},
    {"Conductor", "CONDUCTOR"},
    {"Performer", "PERFORMER"},
    {"Comment", "COMMENT"},
    {"Lyrics", "LYRICS"},
    {"BPM", "BPM"},
    {"Compilation", "COMPILATION"},
    {"ISRC", "ISRC"},
    {"Label", "LABEL"},
    {"Copyright", "COPYRIGHT"},
    {"EncodedBy", "ENCODEDBY"},
    {"Weblink", "WEBSITE"},
}};
constexpr std::string_view kTrackItem = "Track";
constexpr std::string_view kDiscItem = "Disc";

std::string_view keyOfItem(std::string_view name) {
    if (equalsNoCase(name, kTrackItem)) return tagkey::kTrackNumber;
    if (equalsNoCase(name, kDiscItem)) return tagkey::kDiscNumber;
    // Some taggers write the album artist without the space.
    if (equalsNoCase(name, "AlbumArtist")) return "ALBUMARTIST";
    for (const auto& row : kAPENames)
        if (equalsNoCase(row.ape, name)) return row.key;
    return name;
}

std::string_view itemOfKey(std::string_view key) {
    for (const auto& row : kAPENames)
        if (sameTagKey(row.key, key)) return row.ape;
    return key;
}

// What an item name may be: 2 to 255 printable ASCII characters, none of the markers
// that would make a reader take the tag for another.
bool validItemName(std::string_view name) {
    if (name.size() < 2 || name.size() > 255) return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
        return false;
    return !(equalsNoCase(name, "ID3") || equalsNoCase(name, "TAG") || equalsNoCase(name, "OggS") ||
             equalsNoCase(name, "MP+"));
}

// A text item's values: separated by zero bytes, each UTF-8 (or Latin-1 when it is not).
void addItemValues(TagMap& map, std::string_view key, std::string_view raw) {
    size_t start = 0;
    while (start <= raw.size()) {
        const size_t end = std::min(raw.find('\0', start), raw.size());
        const std::string_view value = raw.substr(start, end - start);
        map.add(key, isValidUtf8(value) ? std::string(value) : latin1ToUtf8(value));
        start = end + 1;
    }
}

// Where the tag sits: its footer, and the bytes after it that belong to other tags
// (an ID3v1 tag, possibly with a Lyrics3 block before it).
struct Location {
    bool readable = false;
    bool found = false;
    int64_t fileSize = 0;
    int64_t tailSize = 0;  // bytes after the APE tag that stay
    std::string footer;
};

Location locate(const std::string& fileName) {
    Location loc;
    TID3v1 trailer;
    TagFileReader file(fileName);
    if (!file.isOpen() || !trailer.readFromFile(fileName)) return loc;
    loc.fileSize = file.size();
    const int64_t id3v1Size = trailer.exists ? 128 : 0;
    loc.tailSize = id3v1Size;
    if (!file.readExact(loc.fileSize - id3v1Size - kFooterSize, kFooterSize, loc.footer)) {
        return loc;
    }
    loc.readable = true;
    loc.found = loc.footer.compare(0, 8, "APETAGEX") == 0;
    // Some taggers keep a Lyrics3 block between the APE tag and the ID3v1 tag.
    if (!loc.found && trailer.hasLyrics3) {
        const int64_t tail = trailer.totalTagSize();
        std::string footer;
        if (file.readExact(loc.fileSize - tail - kFooterSize, kFooterSize, footer) &&
            footer.compare(0, 8, "APETAGEX") == 0) {
            loc.found = true;
            loc.footer = footer;
            loc.tailSize = tail;
        }
    }
    return loc;
}

}  // namespace

void TAPETag::clear() {
    exists = false;
    version = 0;
    size = 0;
    fields.clear();
    tagMap.clear();
}

void TAPETag::appendField(const std::string& name, const std::string& value) {
    fields.push_back({name, value});
}

void TAPETag::appendPicture(const TPicture& picture) {
    // Item names are unique: a picture whose type's name is taken (MP4 covers all come
    // as front covers) goes under the first free picture name rather than hiding the
    // other one.
    const auto taken = [this](const std::string& name) {
        return std::any_of(fields.begin(), fields.end(),
                           [&](const Field& f) { return equalsNoCase(f.name, name); });
    };
    std::string name = apePictureName(picture.type);
    for (uint32_t type = 0; taken(name); ++type) {
        if (type == kApePictureTypes) return;
        name = apePictureName(type);
    }
    fields.push_back({name, picture.description + '\0' + picture.data, true});
}

std::string TAPETag::getField(const std::string& name) const {
    for (const auto& field : fields) {
        if (equalsNoCase(field.name, name)) return field.value;
    }
    return {};
}

bool TAPETag::readFromFile(const std::string& fileName, TPictureList* pictures) {
    clear();
    const Location loc = locate(fileName);
    if (!loc.readable) return false;
    if (!loc.found) return true;

    exists = true;
    version = le32(ubytes(loc.footer) + 8);
    size = le32(ubytes(loc.footer) + 12);
    const uint32_t count = le32(ubytes(loc.footer) + 16);

    // The items lie between the start the footer states and the footer itself; a size
    // that does not fit the file leaves the tag without items.
    const int64_t footerPos = loc.fileSize - loc.tailSize - kFooterSize;
    const int64_t start = loc.fileSize - loc.tailSize - static_cast<int64_t>(size);
    if (size < kFooterSize || start < 0) return true;
    TagFileReader file(fileName);
    std::string items;
    if (!file.readExact(start, static_cast<size_t>(footerPos - start), items)) return true;

    size_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (items.size() - pos < 8) break;
        const uint32_t valueLength = le32(ubytes(items) + pos);
        const size_t nameStart = pos + 8;
        const size_t nameEnd = items.find('\0', nameStart);
        if (nameEnd == std::string::npos) break;
        const size_t valueStart = nameEnd + 1;
        if (valueLength > items.size() - valueStart) break;
        const std::string_view all(items);
        const uint32_t flags = le32(ubytes(items) + pos + 4);
        const std::string_view name = all.substr(nameStart, nameEnd - nameStart);
        if (pictures && ((flags >> 1) & 3) == 1) {
            if (const auto type = apePictureType(name)) {
                const std::string_view value = all.substr(valueStart, valueLength);
                const size_t split = value.find('\0');
                if (split != std::string_view::npos && pictures->admit(value.size() - split - 1)) {
                    TPicture picture;
                    picture.type = *type;
                    picture.description = legacyToUtf8(value.substr(0, split));
                    picture.data.assign(value.substr(split + 1));
                    picture.mime = pictureMIME(picture.data);
                    pictures->pictures.push_back(std::move(picture));
                }
            }
        }
        fields.push_back({legacyToUtf8(trimControl(all.substr(nameStart, nameEnd - nameStart))),
                          itemText(all.substr(valueStart, valueLength))});
        // Text items only: binary ones and external references hold no text.
        if (((flags >> 1) & 3) == 0 && !describesFile(name))
            addItemValues(tagMap, keyOfItem(fields.back().name),
                          all.substr(valueStart, valueLength));
        pos = valueStart + valueLength;
    }
    splitNumberPair(tagMap, tagkey::kTrackNumber, tagkey::kTrackTotal);
    splitNumberPair(tagMap, tagkey::kDiscNumber, tagkey::kDiscTotal);
    return true;
}

bool TAPETag::saveToFile(const std::string& fileName) const {
    const Location loc = locate(fileName);
    TagFileReader file(fileName);
    if (!file.isOpen() || file.size() < loc.tailSize) return false;
    const int64_t fileSize = file.size();

    // Everything up to the old tag stays; so do the tags after it.
    const int64_t tail = loc.tailSize;
    int64_t keep = fileSize - tail;
    if (loc.found) {
        const uint32_t flags = le32(ubytes(loc.footer) + 20);
        const int64_t oldSize =
            static_cast<int64_t>(le32(ubytes(loc.footer) + 12)) + ((flags & kHasHeader) ? 32 : 0);
        keep -= oldSize;
        // A stated size larger than the file would cut into nothing we can trust.
        if (keep < 0) return false;
    }

    uint32_t tagSize = kFooterSize;
    std::string items;
    for (const auto& field : fields) {
        putLe32(items, static_cast<uint32_t>(field.value.size()));
        putLe32(items, field.binary ? kBinaryItem : 0);
        items += field.name;
        items += '\0';
        items += field.value;
        tagSize += static_cast<uint32_t>(field.name.size() + field.value.size() + 9);
    }
    auto frame = [&](uint32_t flags) {
        std::string out = "APETAGEX";
        putLe32(out, 2000);
        putLe32(out, tagSize);
        putLe32(out, static_cast<uint32_t>(fields.size()));
        putLe32(out, flags);
        out.append(8, '\0');
        return out;
    };
    std::string tag = frame(kHasHeader | kIsHeader) + items + frame(kHasHeader);

    std::vector<FilePiece> pieces{FileRange{0, keep}, std::move(tag)};
    if (tail > 0) pieces.emplace_back(FileRange{fileSize - tail, fileSize});
    return rewriteFile(fileName, pieces);
}

void appendMapItems(TAPETag& tag, const TagMap& map) {
    auto join = [](const std::vector<std::string>& values) {
        std::string out;
        for (const auto& value : values) out += (out.empty() ? "" : std::string(1, '\0')) + value;
        return out;
    };
    for (const auto& entry : map.entries()) {
        const std::string_view key = entry.key;
        if (sameTagKey(key, tagkey::kTrackTotal) || sameTagKey(key, tagkey::kDiscTotal)) continue;
        if (sameTagKey(key, tagkey::kTrackNumber)) {
            tag.appendField(std::string(kTrackItem),
                            joinNumberPair(map, tagkey::kTrackNumber, tagkey::kTrackTotal));
        } else if (sameTagKey(key, tagkey::kDiscNumber)) {
            tag.appendField(std::string(kDiscItem),
                            joinNumberPair(map, tagkey::kDiscNumber, tagkey::kDiscTotal));
        } else if (const std::string_view name = itemOfKey(key); validItemName(name)) {
            tag.appendField(std::string(name), join(entry.values));
        }
    }
}

bool saveAPETags(const std::string& fileName, const TagFrame& tags, uint32_t) {
    TAPETag tag;
    if (!tags.fields.empty()) {
        appendMapItems(tag, withSixValues(tags, tags.track));
        for (const auto& picture : tags.pictures) tag.appendPicture(picture);
        return tag.saveToFile(fileName);
    }
    tag.appendField("Title", tags.title);
    tag.appendField("Artist", tags.artist);
    tag.appendField("Album", tags.album);
    tag.appendField("Track", tags.track);
    tag.appendField("Year", tags.year);
    tag.appendField("Genre", tags.genre);
    for (const auto& picture : tags.pictures) tag.appendPicture(picture);
    return tag.saveToFile(fileName);
}

}  // namespace sonomorph
