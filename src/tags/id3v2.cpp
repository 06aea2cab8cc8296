#include "tags/id3v2.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "tags/bytes.h"
#include "tags/id3v1.h"
#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

constexpr int64_t kHeaderSize = 10;
constexpr size_t kValueLimit = 500;  // bytes of a frame that are kept
constexpr int32_t kPaddedSize = 4096;
constexpr uint64_t kPictureRoom = 64u << 20;  // most a compressed picture may inflate to

// The frames this class knows, in the order they are written.
enum Row {
    kTitle,
    kArtist,
    kAlbum,
    kTrack,
    kYear,
    kGenre,
    kComment,
    kComposer,
    kEncoder,
    kCopyright,
    kLanguage,
    kLink,
    kRecordingTime,
    kOriginalArtist,
    kContentGroup,
    kOriginalAlbum,
    kAudioSize,
    kRowCount
};

struct FrameName {
    std::string_view v3;  // versions 2.3 and 2.4
    std::string_view v2;  // version 2.2
};

constexpr std::array<FrameName, kRowCount> kFrames{{
    {"TIT2", "TT2"},
    {"TPE1", "TP1"},
    {"TALB", "TAL"},
    {"TRCK", "TRK"},
    {"TYER", "TYE"},
    {"TCON", "TCO"},
    {"COMM", "COM"},
    {"TCOM", "TCM"},
    {"TENC", "TEN"},
    {"TCOP", "TCR"},
    {"TLAN", "TLA"},
    {"WXXX", "WXX"},
    {"TDRC", "TOR"},
    {"TOPE", "TOA"},
    {"TIT1", "TT1"},
    {"TOAL", "TOT"},
    {"TSIZ", "TSI"},
}};

bool syncsafeBytes(std::string_view s, size_t at) {
    for (size_t i = 0; i < 4; ++i) {
        if (static_cast<unsigned char>(s[at + i]) & 0x80) return false;
    }
    return true;
}

uint32_t syncsafe32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 7) | (static_cast<unsigned char>(s[at + i]) & 0x7F);
    return v;
}

// Size of the tag whose 10 header bytes are given: header, body and footer. The size
// bytes are combined as they stand, as other readers do, and checked by the caller.
int64_t statedTagSize(std::string_view header) {
    int64_t size = 0;
    for (size_t i = 6; i < 10; ++i) size = size * 128 + static_cast<unsigned char>(header[i]);
    size += kHeaderSize;
    // Only version 2.4 defines a footer; the same bit in older tags must not make an
    // in-place write reach into the audio.
    if (header[3] == 4 && (static_cast<unsigned char>(header[5]) & 0x10)) size += kHeaderSize;
    return size;
}

// Undoes unsynchronisation: every 0xFF 0x00 pair loses its 0x00.
std::string resynchronise(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        out += data[i];
        if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < data.size() &&
            data[i + 1] == 0) {
            ++i;
        }
    }
    return out;
}

bool looksLikeFrameId(std::string_view s, size_t at) {
    for (size_t i = 0; i < 4; ++i) {
        const char c = s[at + i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Text of one encoded string (the bytes after the encoding byte), up to its terminator.
std::string decodeString(uint8_t encoding, std::string_view bytes) {
    switch (encoding) {
        case 1: {
            bool bigEndian = false;
            if (bytes.size() >= 2) {
                const auto a = static_cast<unsigned char>(bytes[0]);
                const auto b = static_cast<unsigned char>(bytes[1]);
                if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
                    bigEndian = a == 0xFE;
                    bytes.remove_prefix(2);
                }
            }
            return utf16ToUtf8(bytes, bigEndian);
        }
        case 2:
            return utf16ToUtf8(bytes, true);
        case 3: {
            const std::string_view text = bytes.substr(0, bytes.find('\0'));
            return isValidUtf8(text) ? std::string(text) : latin1ToUtf8(text);
        }
        default:
            return latin1ToUtf8(bytes.substr(0, bytes.find('\0')));
    }
}

// Skips one terminated string of the encoding (the description of COMM and WXXX).
std::string_view skipString(uint8_t encoding, std::string_view bytes) {
    if (encoding == 1 || encoding == 2) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            if (bytes[i] == 0 && bytes[i + 1] == 0) return bytes.substr(i + 2);
        }
        return {};
    }
    const size_t end = bytes.find('\0');
    return end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
}

std::string decodeFrame(Row row, std::string_view value) {
    if (value.empty()) return {};
    const auto encoding = static_cast<uint8_t>(value[0]);
    std::string_view rest = value.substr(1);
    if (row == kComment) {
        rest = skipString(encoding, rest.size() >= 3 ? rest.substr(3) : std::string_view());
    } else if (row == kLink) {
        // The URL itself is always Latin-1; only the description uses the encoding.
        return trimControl(decodeString(0, skipString(encoding, rest)));
    }
    return trimControl(decodeString(encoding, rest));
}

// A Track text's number before any "/"; 0 when that is not a number from 0 to 65535.
uint16_t trackNumber(std::string_view text) {
    text = text.substr(0, text.find('/'));
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) {
        return 0;
    }
    return static_cast<uint16_t>(value);
}

// Where the string of `encoding` at the start of `bytes` ends, terminator included.
std::optional<size_t> stringEnd(uint8_t encoding, std::string_view bytes) {
    if (encoding == 1 || encoding == 2) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            if (bytes[i] == 0 && bytes[i + 1] == 0) return i + 2;
        return std::nullopt;
    }
    const size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return end + 1;
}

// An APIC frame (version 2.2: PIC, with a three-letter image format for the MIME type).
std::optional<TPicture> parseAPIC(std::string_view value, bool v22) {
    if (value.size() < 2 || static_cast<unsigned char>(value[0]) > 3) return std::nullopt;
    const auto encoding = static_cast<uint8_t>(value[0]);
    std::string_view rest = value.substr(1);
    TPicture picture;
    if (v22) {
        if (rest.size() < 3) return std::nullopt;
        const std::string_view format = rest.substr(0, 3);
        if (format == "JPG" || format == "jpg") picture.mime = "image/jpeg";
        if (format == "PNG" || format == "png") picture.mime = "image/png";
        rest.remove_prefix(3);
    } else {
        const auto end = stringEnd(0, rest);
        if (!end) return std::nullopt;
        picture.mime = latin1ToUtf8(rest.substr(0, *end - 1));
        rest.remove_prefix(*end);
    }
    if (rest.empty()) return std::nullopt;
    picture.type = static_cast<uint8_t>(rest[0]);
    rest.remove_prefix(1);
    const auto end = stringEnd(encoding, rest);
    if (!end) return std::nullopt;
    picture.description = trimControl(decodeString(encoding, rest.substr(0, *end)));
    picture.data.assign(rest.substr(*end));
    if (picture.mime.empty()) picture.mime = pictureMIME(picture.data);
    return picture;
}

std::string trimmed(std::string_view value) { return trimControl(value); }

bool allDigits(std::string_view s) {
    return !s.empty() && s.size() <= 3 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name a genre reference stands for: an ID3v1 genre number, "RX" or "CR".
std::string referencedGenre(std::string_view ref) {
    if (ref == "RX") return "Remix";
    if (ref == "CR") return "Cover";
    if (!allDigits(ref)) return {};
    const int number = std::stoi(std::string(ref));
    return number < static_cast<int>(kID3v1Genres.size()) ? std::string(kID3v1Genres[number])
                                                          : std::string();
}

// The genre a TCON text names, as taggers write it: "(13)", "13", "(13)Pop" (the text
// refines the reference and wins), "((live)" for a text starting with "(", or plain
// words that may hold parentheses ("Rock (live)").
std::string genreOf(std::string_view text) {
    if (text.starts_with("((")) return std::string(text.substr(1));
    std::string_view first;  // the first reference
    std::string_view rest = text;
    while (rest.starts_with("(")) {
        const size_t close = rest.find(')');
        if (close == std::string_view::npos) break;
        const std::string_view ref = rest.substr(1, close - 1);
        if (!allDigits(ref) && ref != "RX" && ref != "CR") break;
        if (first.empty()) first = ref;
        rest.remove_prefix(close + 1);
    }
    if (const std::string words = trimControl(rest); !words.empty()) {
        // A word after references refines them; version 2.4 writes a bare number.
        return first.empty() && allDigits(words) ? referencedGenre(words) : words;
    }
    return referencedGenre(first);
}

// Inflates a zlib-compressed frame; only the first `limit` bytes are wanted, so a
// frame that claims to grow without end costs no more than that. Nothing when the
// data is not a zlib stream.
std::optional<std::string> inflateFrame(std::string_view data, size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::string out(limit, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    // Z_BUF_ERROR: the buffer is full (or the stream cut short) after good data.
    if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0)) return std::nullopt;
    out.resize(produced);
    return out;
}

// The header of the file and its size; nothing when fewer than 10 bytes can be read.
struct FileHead {
    std::string header;
    int64_t fileSize = 0;
};

std::optional<FileHead> readHead(const std::string& fileName) {
    TagFileReader file(fileName);
    FileHead head;
    if (!file.isOpen() || !file.readExact(0, kHeaderSize, head.header)) return std::nullopt;
    head.fileSize = file.size();
    return head;
}

// Encoded payload of a text: Latin-1 when every character has a Latin-1 code, else
// UTF-16 with a byte-order mark.
struct Encoded {
    char encoding;
    std::string bytes;
};

Encoded encodeText(std::string_view utf8) {
    if (fitsLatin1(utf8)) return {'\0', utf8ToLatin1(utf8)};
    return {'\1', "\xFF\xFE" + utf8ToUtf16(utf8, false)};
}

void putFrame(std::string& out, std::string_view id, std::string_view payload) {
    out += id;
    const auto size = static_cast<uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
    out.append(2, '\0');
    out += payload;
}

}  // namespace

void TID3v2::clear() { *this = TID3v2(); }

void TID3v2::setTitle(std::string_view value) { title = trimmed(value); }
void TID3v2::setArtist(std::string_view value) { artist = trimmed(value); }
void TID3v2::setAlbum(std::string_view value) { album = trimmed(value); }
void TID3v2::setYear(std::string_view value) { year = trimmed(value); }
void TID3v2::setGenre(std::string_view value) { genre = trimmed(value); }

bool TID3v2::readFromFile(const std::string& fileName, TPictureList* pictures) {
    clear();
    TagFileReader file(fileName);
    std::string header;
    if (!file.isOpen() || !file.readExact(0, kHeaderSize, header)) return false;
    if (header.compare(0, 3, "ID3") != 0) return true;

    exists = true;
    versionID = static_cast<uint8_t>(header[3]);
    const int64_t stated = statedTagSize(header);
    size = stated > file.size() ? 0 : static_cast<int32_t>(stated);
    if (versionID < 2 || versionID > 4 || size == 0) return true;

    const auto flags = static_cast<unsigned char>(header[5]);
    const bool wholeTagUnsync = flags & 0x80;
    const int64_t bodyEnd = size - ((versionID == 4 && (flags & 0x10)) ? kHeaderSize : 0);
    std::string body;
    if (bodyEnd > kHeaderSize &&
        !file.readExact(kHeaderSize, static_cast<size_t>(bodyEnd - kHeaderSize), body)) {
        return !file.failed();
    }
    // A version 2.2 tag marked compressed has no defined frame layout.
    if (versionID == 2 && (flags & 0x40)) return true;
    // Before 2.4 unsynchronisation covers the whole tag, frame headers included.
    if (wholeTagUnsync && versionID < 4) body = resynchronise(body);

    size_t pos = 0;
    if (versionID >= 3 && (flags & 0x40) && body.size() >= 4 && !looksLikeFrameId(body, 0)) {
        // Some writers set the flag without writing the header; then a frame id
        // stands where its size should be.
        const uint64_t extended =
            versionID == 3 ? uint64_t{be32(ubytes(body))} + 4 : uint64_t{syncsafe32(body, 0)};
        pos = extended <= body.size() ? static_cast<size_t>(extended) : body.size();
    }

    std::array<std::string, kRowCount> rows;
    const size_t headerLength = versionID == 2 ? 6 : 10;
    while (body.size() - pos >= headerLength) {
        if (body[pos] < 'A' || body[pos] > 'Z') break;
        const std::string_view id(body.data() + pos, versionID == 2 ? 3 : 4);
        uint64_t size;
        if (versionID == 2) {
            size = be32(ubytes(body) + pos + 2) & 0xFFFFFF;
        } else if (versionID == 4 && syncsafeBytes(body, pos + 4)) {
            size = syncsafe32(body, pos + 4);
        } else {
            size = be32(ubytes(body) + pos + 4);
        }
        const size_t dataStart = pos + headerLength;
        const size_t available = body.size() - dataStart;
        std::string_view data(body.data() + dataStart, size < available ? size : available);
        pos = size < available ? dataStart + static_cast<size_t>(size) : body.size();

        // Frame format flags; their extra bytes come before the data in flag order.
        bool unreadable = false;  // encrypted: no text to take
        bool unsync = false;
        bool compressed = false;
        std::optional<uint32_t> dataLength;  // the data's size once decoded, when stated
        if (versionID == 3) {
            const auto format = static_cast<unsigned char>(body[dataStart - 1]);
            compressed = format & 0x80;
            unreadable = format & 0x40;
            if (compressed) {
                if (data.size() < 4) continue;
                dataLength = be32(ubytes(data));
                data.remove_prefix(4);
            }
            if ((format & 0x20) && !data.empty()) data.remove_prefix(1);  // group id
        } else if (versionID == 4) {
            const auto format = static_cast<unsigned char>(body[dataStart - 1]);
            compressed = format & 0x08;
            unreadable = format & 0x04;
            unsync = (format & 0x02) || wholeTagUnsync;
            if ((format & 0x40) && !data.empty()) data.remove_prefix(1);  // group id
            if (format & 0x01) {
                if (data.size() < 4) continue;
                if (syncsafeBytes(data, 0)) dataLength = syncsafe32(data, 0);
                data.remove_prefix(4);
            }
        }
        if (unreadable || data.empty()) continue;

        if (pictures && id == (versionID == 2 ? "PIC" : "APIC")) {
            std::string value = unsync ? resynchronise(data) : std::string(data);
            if (compressed) {
                // Room for the picture and its headers; a fuller buffer means a larger one.
                const size_t room =
                    static_cast<size_t>(std::min<uint64_t>(pictures->limit, kPictureRoom)) + 65536;
                auto inflated = inflateFrame(value, room);
                if (!inflated) continue;
                if (inflated->size() == room) {
                    ++pictures->skipped;
                    continue;
                }
                value = std::move(*inflated);
            }
            if (dataLength && *dataLength < value.size()) value.resize(*dataLength);
            if (auto picture = parseAPIC(value, versionID == 2)) pictures->add(std::move(*picture));
            continue;
        }
        size_t row = 0;
        while (row < kRowCount && id != (versionID == 2 ? kFrames[row].v2 : kFrames[row].v3)) ++row;
        if (row == kRowCount) continue;
        std::string value = unsync ? resynchronise(data) : std::string(data);
        if (compressed) {
            auto inflated = inflateFrame(value, kValueLimit);
            if (!inflated) continue;
            value = std::move(*inflated);
        }
        if (dataLength && *dataLength < value.size()) value.resize(*dataLength);
        if (value.empty() || static_cast<unsigned char>(value[0]) > 3) continue;
        // Keep the first bytes only, never half a UTF-8 character.
        value = std::string(value[0] == 3 ? cutUtf8(value, kValueLimit)
                                          : std::string_view(value).substr(0, kValueLimit));
        rows[row] = std::move(value);
    }

    std::array<std::string, kRowCount> text;
    for (size_t row = 0; row < kRowCount; ++row) text[row] = decodeFrame(Row(row), rows[row]);
    auto either = [&](Row first, Row fallback) {
        return !text[first].empty() ? text[first] : text[fallback];
    };
    title = either(kTitle, kContentGroup);
    artist = either(kArtist, kOriginalArtist);
    album = either(kAlbum, kOriginalAlbum);
    trackString = text[kTrack];
    track = trackNumber(trackString);
    year = !text[kYear].empty() ? text[kYear] : std::string(cutUtf8(text[kRecordingTime], 4));
    genre = genreOf(text[kGenre]);
    comment = text[kComment];
    composer = text[kComposer];
    encoder = text[kEncoder];
    copyright = text[kCopyright];
    language = text[kLanguage];
    link = text[kLink];
    audioSize = text[kAudioSize];
    return true;
}

bool TID3v2::saveToFile(const std::string& fileName) const {
    // Frame payloads in table order; empty ones are not written.
    std::array<std::string, kRowCount> payload;
    auto textFrame = [](std::string_view value) {
        if (value.empty()) return std::string();
        const Encoded e = encodeText(value);
        return e.encoding + e.bytes;
    };
    payload[kTitle] = textFrame(title);
    payload[kArtist] = textFrame(artist);
    payload[kAlbum] = textFrame(album);
    payload[kTrack] = track != 0 ? textFrame(std::to_string(track)) : std::string();
    payload[kYear] = textFrame(year);
    payload[kGenre] = textFrame(genre);
    if (!comment.empty()) {
        const Encoded e = encodeText(comment);
        // Language, then an empty description in the same encoding.
        const std::string description =
            e.encoding == 0 ? std::string(1, '\0') : std::string("\xFF\xFE\0\0", 4);
        payload[kComment] = e.encoding + std::string("eng") + description + e.bytes;
    }
    payload[kComposer] = textFrame(composer);
    payload[kEncoder] = textFrame(encoder);
    payload[kCopyright] = textFrame(copyright);
    payload[kLanguage] = textFrame(language);
    if (!link.empty()) payload[kLink] = std::string(2, '\0') + utf8ToLatin1(link);

    std::string frames;
    for (size_t row = 0; row < kRowCount; ++row) {
        if (!payload[row].empty()) putFrame(frames, kFrames[row].v3, payload[row]);
    }
    for (const auto& picture : pictures) {
        const Encoded description = encodeText(picture.description);
        std::string apic(1, description.encoding);
        apic += utf8ToLatin1(picture.mime.empty() ? pictureMIME(picture.data) : picture.mime);
        apic += '\0';
        apic += static_cast<char>(picture.type);
        apic += description.bytes;
        apic.append(description.encoding == 0 ? 1 : 2, '\0');
        apic += picture.data;
        putFrame(frames, "APIC", apic);
    }
    const int64_t needed = kHeaderSize + static_cast<int64_t>(frames.size());
    if (needed - kHeaderSize >= (int64_t{1} << 28)) return false;

    const std::optional<FileHead> head = readHead(fileName);
    if (!head) return false;
    const bool hasTag = head->header.compare(0, 3, "ID3") == 0;
    int64_t oldSize = 0;
    if (hasTag) {
        // A size that is not a syncsafe number does not say where the audio starts;
        // neither overwriting nor skipping that many bytes would be safe.
        if (!syncsafeBytes(head->header, 6)) return false;
        oldSize = statedTagSize(head->header);
        if (oldSize > head->fileSize) oldSize = 0;
    }
    const bool rewrite = !hasTag || oldSize < needed || oldSize > kPaddedSize;
    const int64_t padding = rewrite ? kPaddedSize - needed : oldSize - needed;

    std::string tag = "ID3";
    tag += '\3';
    tag += '\0';
    tag += '\0';
    const auto bodySize = static_cast<uint32_t>(padding > 0 ? needed + padding - 10 : needed - 10);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>((bodySize >> shift) & 0x7F);
    tag += frames;
    if (padding > 0) tag.append(static_cast<size_t>(padding), '\0');

    if (!rewrite) return patchFile(fileName, 0, tag);
    return rewriteFile(fileName, {std::move(tag), FileRange{oldSize, head->fileSize}});
}

bool saveID3v2Tags(const std::string& fileName, const TagFrame& tags, uint32_t track) {
    TID3v2 tag;
    tag.setTitle(tags.title);
    tag.setArtist(tags.artist);
    tag.setAlbum(tags.album);
    tag.setTrack(static_cast<uint16_t>(track));
    tag.setYear(tags.year);
    tag.setGenre(tags.genre);
    tag.pictures = tags.pictures;
    return tag.saveToFile(fileName);
}

}  // namespace sonomorph
