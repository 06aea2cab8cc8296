#include "tags/iff_tags.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "tags/bytes.h"
#include "tags/id3v2.h"
#include "tags/tag_cascade.h"
#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

/// A file of tens of thousands of tiny chunks is no audio file; the walk stops there.
constexpr int kMaxChunks = 65536;
/// Larger ID3 or INFO chunks are not read (a tag holds pictures of 16 MiB at most).
constexpr uint64_t kTagChunkLimit = 64u << 20;

struct Chunk {
    std::string id;
    int64_t start = 0;  // of its header
    uint64_t size = 0;  // of its data as stated (cut at the end of the file)
    int64_t dataStart() const { return start + 8; }
    /// Where the next chunk starts: data are padded to an even length.
    int64_t next() const { return dataStart() + static_cast<int64_t>(size + (size & 1)); }
};

struct ChunkList {
    bool wave = false;  // RIFF WAVE (little-endian sizes); else AIFF (big-endian)
    bool rf64 = false;
    std::vector<Chunk> chunks;
};

bool plausibleId(std::string_view id) {
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::optional<ChunkList> walkChunks(TagFileReader& file) {
    std::string head;
    if (!file.isOpen() || !file.readExact(0, 12, head)) return std::nullopt;
    ChunkList list;
    const std::string_view form(head.data() + 8, 4);
    if ((head.starts_with("RIFF") || head.starts_with("RF64")) && form == "WAVE") {
        list.wave = true;
        list.rf64 = head.starts_with("RF64");
    } else if (!head.starts_with("FORM") || (form != "AIFF" && form != "AIFC")) {
        return std::nullopt;
    }
    uint64_t rf64DataSize = 0;
    int64_t pos = 12;
    while (file.size() - pos >= 8 && list.chunks.size() < kMaxChunks) {
        std::string header;
        if (!file.readExact(pos, 8, header) || !plausibleId(std::string_view(header).substr(0, 4)))
            break;
        Chunk chunk{header.substr(0, 4), pos,
                    list.wave ? le32(ubytes(header) + 4) : be32(ubytes(header) + 4)};
        if (list.rf64 && chunk.id == "ds64") {
            std::string sizes;
            if (file.readExact(chunk.dataStart(), 16, sizes))
                rf64DataSize = le64(ubytes(sizes) + 8);
        } else if (list.rf64 && chunk.id == "data" && chunk.size == 0xFFFFFFFF) {
            chunk.size = rf64DataSize;
        }
        const auto left = static_cast<uint64_t>(file.size() - chunk.dataStart());
        const bool cut = chunk.size > left;
        chunk.size = std::min(chunk.size, left);
        list.chunks.push_back(chunk);
        if (cut) break;
        pos = chunk.next();
    }
    return list;
}

bool isID3Chunk(std::string_view id) { return id == "id3 " || id == "ID3 "; }

bool isInfoList(TagFileReader& file, const Chunk& chunk) {
    return chunk.id == "LIST" && chunk.size >= 4 && file.read(chunk.dataStart(), 4) == "INFO";
}

/// INFO ids and the common names they stand for; the first id of a name is the one
/// written. The INFO "ISRC" is the source's name, not a recording code: it is not read.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kInfoIds{{
    {"INAM", "TITLE"},
    {"IART", "ARTIST"},
    {"IPRD", "ALBUM"},
    {"ITRK", "TRACKNUMBER"},
    {"IPRT", "TRACKNUMBER"},
    {"IFRM", "TRACKTOTAL"},
    {"ICRD", "DATE"},
    {"IGNR", "GENRE"},
    {"ICMT", "COMMENT"},
    {"IMUS", "COMPOSER"},
    {"ICOP", "COPYRIGHT"},
    {"IENG", "ENGINEER"},
    {"ILNG", "LANGUAGE"},
    {"ITCH", "ENCODEDBY"},
    {"ISFT", "ENCODER"},
    {"IMED", "MEDIA"},
}};

std::string_view infoName(std::string_view id) {
    for (const auto& [infoId, name] : kInfoIds)
        if (infoId == id) return name;
    return {};
}

std::string_view infoIdOf(std::string_view key) {
    for (const auto& [infoId, name] : kInfoIds)
        if (sameTagKey(name, key)) return infoId;
    // A field read from an INFO id of no common name goes back under it.
    const bool ownId =
        key.size() == 4 && key[0] == 'I' && key != "ISRC" &&
        std::all_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    return ownId ? key : std::string_view();
}

std::string makeChunk(std::string_view id, std::string_view data) {
    std::string chunk(id);
    appendLe32(chunk, static_cast<uint32_t>(data.size()));
    chunk += data;
    if (data.size() & 1) chunk += '\0';
    return chunk;
}

}  // namespace

TagMap parseInfoList(std::string_view body) {
    TagMap map;
    size_t pos = 0;
    while (body.size() - pos >= 8) {
        const std::string_view id = body.substr(pos, 4);
        const uint32_t size = le32(ubytes(body) + pos + 4);
        const size_t dataStart = pos + 8;
        const std::string_view data =
            body.substr(dataStart, std::min<size_t>(size, body.size() - dataStart));
        pos = size >= body.size() - dataStart ? body.size() : dataStart + size + (size & 1);
        if (!plausibleId(id) || id == "ISRC") continue;
        // Texts end at their first NUL; the code page is not stated.
        const std::string value = trimControl(legacyToUtf8(data.substr(0, data.find('\0'))));
        if (value.empty()) continue;
        const std::string_view name = infoName(id);
        map.add(name.empty() ? id : name, value);
    }
    splitNumberPair(map, tagkey::kTrackNumber, tagkey::kTrackTotal);
    return map;
}

std::string buildInfoList(const TagMap& fields) {
    std::string body = "INFO";
    bool any = false;
    std::vector<std::string_view> written;
    for (const auto& entry : fields.entries()) {
        const std::string_view id = infoIdOf(entry.key);
        if (id.empty() || std::find(written.begin(), written.end(), id) != written.end()) continue;
        written.push_back(id);
        // One text per id: several values share it.
        std::string text;
        for (const auto& value : entry.values) text += (text.empty() ? "" : "; ") + value;
        if (text.empty()) continue;
        body += makeChunk(id, text + '\0');
        any = true;
    }
    return any ? makeChunk("LIST", body) : std::string();
}

void readIffTags(const std::string& fileName, TagFrame& tags, TPictureList* pictures) {
    tags = TagFrame{};
    TagFileReader file(fileName);
    const std::optional<ChunkList> list = walkChunks(file);
    if (!list) return;
    TID3v2 id3v2;
    TagMap info;
    for (const Chunk& chunk : list->chunks) {
        if (chunk.size > kTagChunkLimit) continue;
        if (isID3Chunk(chunk.id) && !id3v2.exists) {
            id3v2.readFromBytes(file.read(chunk.dataStart(), static_cast<size_t>(chunk.size)),
                                pictures);
        } else if (list->wave && info.empty() && isInfoList(file, chunk)) {
            info = parseInfoList(
                file.read(chunk.dataStart() + 4, static_cast<size_t>(chunk.size - 4)));
        }
    }
    getCascadeTags(nullptr, &id3v2, nullptr, tags);
    // The INFO texts fill what the ID3 chunk leaves empty.
    std::pair<std::string*, std::string_view> six[] = {{&tags.title, tagkey::kTitle},
                                                       {&tags.artist, tagkey::kArtist},
                                                       {&tags.album, tagkey::kAlbum},
                                                       {&tags.track, tagkey::kTrackNumber},
                                                       {&tags.genre, tagkey::kGenre}};
    for (auto& [value, key] : six)
        if (value->empty()) *value = info.first(key);
    if (tags.year.empty()) tags.year = std::string(cutUtf8(info.first(tagkey::kDate), 4));
    for (const auto& entry : info.entries())
        if (!tags.fields.contains(entry.key)) tags.fields.set(entry.key, entry.values);
}

bool saveWAVTags(const std::string& fileName, const TagFrame& tags, uint32_t track) {
    TagFileReader file(fileName);
    const std::optional<ChunkList> list = walkChunks(file);
    if (!list || !list->wave || list->rf64) return false;

    const TID3v2 id3v2 = id3v2TagOf(tags, track);
    const std::optional<std::string> id3Bytes = id3v2.render();
    if (!id3Bytes) return false;
    const TagMap fields = withSixValues(tags, track != 0 ? std::to_string(track) : std::string());
    std::string added = buildInfoList(fields) + makeChunk("id3 ", *id3Bytes);

    // Every chunk but the old tags, as it stands; a last chunk without its pad byte gets one.
    std::vector<FilePiece> pieces{std::string()};
    int64_t size = 4;
    for (const Chunk& chunk : list->chunks) {
        if (isID3Chunk(chunk.id) || isInfoList(file, chunk)) continue;
        const int64_t to = std::min(chunk.next(), file.size());
        pieces.emplace_back(FileRange{chunk.start, to});
        size += to - chunk.start;
        if (to < chunk.next()) {
            pieces.emplace_back(std::string(1, '\0'));
            ++size;
        }
    }
    size += static_cast<int64_t>(added.size());
    if (size > int64_t{0xFFFFFFFF}) return false;
    std::string header = "RIFF";
    appendLe32(header, static_cast<uint32_t>(size));
    header += "WAVE";
    pieces.front() = std::move(header);
    pieces.emplace_back(std::move(added));
    return rewriteFile(fileName, pieces);
}

}  // namespace sonomorph
