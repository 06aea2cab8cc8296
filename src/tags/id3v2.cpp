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

// Frame sizes are plain numbers in version 2.3 and syncsafe in version 2.4.
void putFrame(std::string& out, std::string_view id, std::string_view payload,
              uint8_t version = 3) {
    out += id;
    const auto size = static_cast<uint32_t>(payload.size());
    if (version == 4) {
        for (int shift = 21; shift >= 0; shift -= 7)
            out += static_cast<char>((size >> shift) & 0x7F);
    } else {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((size >> shift) & 0xFF);
    }
    out.append(2, '\0');
    out += payload;
}

// --- The full map -------------------------------------------------------------------

// Most a compressed text frame may inflate to for the map (lyrics are the longest).
constexpr size_t kMapValueLimit = 1u << 20;

// Text frames and the common names they stand for. Version 2.2 spells them with three
// letters; frames only version 2.4 defines are written as TXXX into version 2.3 tags.
struct TextFrameKey {
    std::string_view id;
    std::string_view v22;  // empty: none
    std::string_view key;
    bool onlyV24 = false;
};

constexpr std::array<TextFrameKey, 29> kTextFrames{{
    {"TIT2", "TT2", "TITLE"},
    {"TPE1", "TP1", "ARTIST"},
    {"TALB", "TAL", "ALBUM"},
    {"TPE2", "TP2", "ALBUMARTIST"},
    {"TCON", "TCO", "GENRE"},
    {"TCOM", "TCM", "COMPOSER"},
    {"TPE3", "TP3", "CONDUCTOR"},
    {"TPE4", "TP4", "REMIXER"},
    {"TBPM", "TBP", "BPM"},
    {"TCMP", "TCP", "COMPILATION"},
    {"TSRC", "TRC", "ISRC"},
    {"TPUB", "TPB", "LABEL"},
    {"TCOP", "TCR", "COPYRIGHT"},
    {"TENC", "TEN", "ENCODEDBY"},
    {"TSOA", "TSA", "ALBUMSORT"},
    {"TSOP", "TSP", "ARTISTSORT"},
    {"TSO2", "TS2", "ALBUMARTISTSORT"},
    {"TSOT", "TST", "TITLESORT"},
    {"TSOC", "TSC", "COMPOSERSORT"},
    {"TIT1", "TT1", "GROUPING"},
    {"TIT3", "TT3", "SUBTITLE"},
    {"TEXT", "TXT", "LYRICIST"},
    {"TMED", "TMT", "MEDIA"},
    {"TLAN", "TLA", "LANGUAGE"},
    {"TKEY", "TKE", "KEY"},
    {"TOPE", "TOA", "ORIGINALARTIST"},
    {"TOAL", "TOT", "ORIGINALALBUM"},
    {"TMOO", "", "MOOD", true},
    {"TSST", "", "DISCSUBTITLE", true},
}};

// Frames read for the map that the table above does not hold, by their two spellings.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kOtherFrames{{
    {"TXXX", "TXX"},
    {"COMM", "COM"},
    {"USLT", "ULT"},
    {"UFID", "UFI"},
    {"WOAR", "WAR"},
    {"TRCK", "TRK"},
    {"TPOS", "TPA"},
    {"TYER", "TYE"},
    {"TDAT", "TDA"},
    {"TIME", "TIM"},
    {"TORY", "TOR"},
    {"TDRC", ""},
    {"TDOR", ""},
}};

constexpr std::string_view kMusicBrainzOwner = "http://musicbrainz.org";

// The version 2.3/2.4 spelling of a frame the map reads; empty for the others.
std::string_view mapFrameId(std::string_view id, uint8_t version) {
    for (const auto& row : kTextFrames)
        if (version == 2 ? (!row.v22.empty() && id == row.v22) : id == row.id) return row.id;
    for (const auto& [v3, v22] : kOtherFrames)
        if (version == 2 ? (!v22.empty() && id == v22) : id == v3) return v3;
    return {};
}

// The strings of a frame's text, each up to its terminator in the encoding. A UTF-16
// string without a byte-order mark keeps the byte order of the one before it.
std::vector<std::string> splitStrings(uint8_t encoding, std::string_view bytes) {
    std::vector<std::string> out;
    const bool wide = encoding == 1 || encoding == 2;
    bool bigEndian = encoding == 2;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = start;
        if (wide) {
            while (end + 1 < bytes.size() && !(bytes[end] == 0 && bytes[end + 1] == 0)) end += 2;
            if (end + 1 >= bytes.size()) end = bytes.size();
        } else {
            end = std::min(bytes.find('\0', start), bytes.size());
        }
        std::string_view piece = bytes.substr(start, end - start);
        if (encoding == 1 && piece.size() >= 2) {
            const auto a = static_cast<unsigned char>(piece[0]);
            const auto b = static_cast<unsigned char>(piece[1]);
            if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
                bigEndian = a == 0xFE;
                piece.remove_prefix(2);
            }
        }
        out.push_back(wide ? utf16ToUtf8(piece, bigEndian) : decodeString(encoding, piece));
        start = end + (wide ? 2 : 1);
    }
    return out;
}

bool digitsOnly(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One frame's data (decoded from its format flags) read into the map. Date parts of
// version 2.3 are gathered in `date` to be joined at the end.
struct DateParts {
    std::string year, dayMonth, time;
};

void readMapFrame(std::string_view id, std::string_view data, TagMap& map, DateParts& date) {
    if (data.empty()) return;
    if (id == "WOAR") {
        map.add("WEBSITE", latin1ToUtf8(data.substr(0, data.find('\0'))));
        return;
    }
    if (id == "UFID") {
        const size_t end = data.find('\0');
        if (end != std::string_view::npos && data.substr(0, end) == kMusicBrainzOwner)
            map.add(tagkey::kMusicBrainzTrackId, latin1ToUtf8(data.substr(end + 1)));
        return;
    }
    const auto encoding = static_cast<uint8_t>(data[0]);
    if (encoding > 3) return;
    if (id == "COMM" || id == "USLT") {
        if (data.size() < 4) return;
        std::vector<std::string> strings = splitStrings(encoding, data.substr(4));
        if (strings.empty()) return;
        // Described comments are other programs' private data (iTunes' gapless and
        // volume facts among them).
        if (id == "COMM" && !strings.front().empty()) return;
        const std::string_view key = id == "COMM" ? tagkey::kComment : tagkey::kLyrics;
        for (size_t i = 1; i < strings.size(); ++i) map.add(key, std::move(strings[i]));
        return;
    }
    std::vector<std::string> values = splitStrings(encoding, data.substr(1));
    if (id == "TXXX") {
        if (values.empty() || describesFile(values.front())) return;
        const std::string key(picardKey(values.front()));
        for (size_t i = 1; i < values.size(); ++i) map.add(key, std::move(values[i]));
        return;
    }
    if (values.empty()) return;
    if (id == "TYER") {
        date.year = values.front();
        if (!map.contains(tagkey::kDate)) map.add(tagkey::kDate, values.front());
    } else if (id == "TDAT") {
        date.dayMonth = values.front();
    } else if (id == "TIME") {
        date.time = values.front();
    } else if (id == "TDRC") {
        map.set(tagkey::kDate, std::move(values));
    } else if (id == "TDOR" || id == "TORY") {
        if (id == "TDOR" || !map.contains(tagkey::kOriginalDate))
            map.set(tagkey::kOriginalDate, std::move(values));
    } else if (id == "TRCK" || id == "TPOS") {
        const std::string_view key = id == "TRCK" ? tagkey::kTrackNumber : tagkey::kDiscNumber;
        for (auto& value : values) map.add(key, std::move(value));
    } else {
        for (const auto& row : kTextFrames) {
            if (row.id != id) continue;
            for (auto& value : values)
                map.add(row.key, id == "TCON" ? genreOf(value) : std::move(value));
        }
    }
}

// A version 2.3 date joined into one: "2001" with "0405" and "1230" gives
// "2001-05-04T12:30". Only when the year came from TYER.
void joinDate(TagMap& map, const DateParts& date) {
    if (date.year.size() != 4 || map.first(tagkey::kDate) != date.year) return;
    std::string full = date.year;
    if (date.dayMonth.size() == 4 && digitsOnly(date.dayMonth)) {
        full += "-" + date.dayMonth.substr(2, 2) + "-" + date.dayMonth.substr(0, 2);
        if (date.time.size() == 4 && digitsOnly(date.time))
            full += "T" + date.time.substr(0, 2) + ":" + date.time.substr(2, 2);
    }
    map.set(tagkey::kDate, {full});
}

// Text values in one encoding: Latin-1 when all of them fit, else UTF-16 with a
// byte-order mark on each; each ends with the encoding's terminator but the last.
std::string encodeValues(const std::vector<std::string>& values, bool terminateLast = false) {
    const bool latin1 = std::all_of(values.begin(), values.end(),
                                    [](const std::string& v) { return fitsLatin1(v); });
    std::string out(1, latin1 ? '\0' : '\1');
    for (size_t i = 0; i < values.size(); ++i) {
        if (latin1) {
            out += utf8ToLatin1(values[i]);
        } else {
            out += "\xFF\xFE" + utf8ToUtf16(values[i], false);
        }
        if (i + 1 < values.size() || terminateLast) out.append(latin1 ? 1 : 2, '\0');
    }
    return out;
}

// The date frames of version 2.3 for an ISO date; none when it does not start with a
// four-digit year.
void putDateV23(std::string& out, std::string_view date) {
    if (date.size() < 4 || !digitsOnly(date.substr(0, 4))) return;
    putFrame(out, "TYER", encodeValues({std::string(date.substr(0, 4))}));
    if (date.size() >= 10 && date[4] == '-' && date[7] == '-' && digitsOnly(date.substr(5, 2)) &&
        digitsOnly(date.substr(8, 2))) {
        putFrame(out, "TDAT",
                 encodeValues({std::string(date.substr(8, 2)) + std::string(date.substr(5, 2))}));
        if (date.size() >= 16 && date[10] == 'T' && date[13] == ':' &&
            digitsOnly(date.substr(11, 2)) && digitsOnly(date.substr(14, 2))) {
            putFrame(
                out, "TIME",
                encodeValues({std::string(date.substr(11, 2)) + std::string(date.substr(14, 2))}));
        }
    }
}

// The frames of a whole map, in its order.
std::string mapFrames(const TagMap& map, uint8_t version) {
    std::string out;
    auto put = [&](std::string_view id, const std::string& payload) {
        putFrame(out, id, payload, version);
    };
    auto userFrame = [&](std::string_view description, const std::vector<std::string>& values) {
        std::vector<std::string> all{std::string(description)};
        all.insert(all.end(), values.begin(), values.end());
        put("TXXX", encodeValues(all));
    };
    for (const auto& entry : map.entries()) {
        const std::string_view key = entry.key;
        const std::string& first = entry.values.front();
        if (sameTagKey(key, tagkey::kTrackTotal) || sameTagKey(key, tagkey::kDiscTotal)) continue;
        if (sameTagKey(key, tagkey::kTrackNumber)) {
            put("TRCK",
                encodeValues({joinNumberPair(map, tagkey::kTrackNumber, tagkey::kTrackTotal)}));
        } else if (sameTagKey(key, tagkey::kDiscNumber)) {
            put("TPOS",
                encodeValues({joinNumberPair(map, tagkey::kDiscNumber, tagkey::kDiscTotal)}));
        } else if (sameTagKey(key, tagkey::kDate) || sameTagKey(key, tagkey::kOriginalDate)) {
            if (first.size() < 4 || !digitsOnly(std::string_view(first).substr(0, 4))) continue;
            const bool release = sameTagKey(key, tagkey::kDate);
            if (version == 4)
                put(release ? "TDRC" : "TDOR", encodeValues({first}));
            else if (release)
                putDateV23(out, first);
            else
                put("TORY", encodeValues({first.substr(0, 4)}));
        } else if (sameTagKey(key, tagkey::kComment) || sameTagKey(key, tagkey::kLyrics)) {
            // Language, an empty description, then the text; lyrics hold one text.
            const bool comment = sameTagKey(key, tagkey::kComment);
            std::vector<std::string> values{""};
            if (comment)
                values.insert(values.end(), entry.values.begin(), entry.values.end());
            else
                values.push_back(first);
            std::string payload = encodeValues(values);
            payload.insert(1, "eng");
            put(comment ? "COMM" : "USLT", payload);
        } else if (sameTagKey(key, tagkey::kMusicBrainzTrackId)) {
            // An owner's identifier is at most 64 bytes.
            if (first.size() <= 64) put("UFID", std::string(kMusicBrainzOwner) + '\0' + first);
        } else if (sameTagKey(key, "WEBSITE") && fitsLatin1(first)) {
            put("WOAR", utf8ToLatin1(first));
        } else {
            const auto row =
                std::find_if(kTextFrames.begin(), kTextFrames.end(),
                             [&](const TextFrameKey& r) { return sameTagKey(r.key, key); });
            if (row != kTextFrames.end() && (version == 4 || !row->onlyV24)) {
                put(row->id, encodeValues(entry.values));
                continue;
            }
            const std::string user = picardName(key, ' ');
            userFrame(user.empty() ? std::string(key) : user, entry.values);
        }
    }
    return out;
}

}  // namespace

void TID3v2::clear() { *this = TID3v2(); }

void TID3v2::setTitle(std::string_view value) { title = trimmed(value); }
void TID3v2::setArtist(std::string_view value) { artist = trimmed(value); }
void TID3v2::setAlbum(std::string_view value) { album = trimmed(value); }
void TID3v2::setYear(std::string_view value) { year = trimmed(value); }
void TID3v2::setGenre(std::string_view value) { genre = trimmed(value); }

bool TID3v2::readFromFile(const std::string& fileName, TPictureList* pictures) {
    TagFileReader file(fileName);
    return readFrom(file, pictures);
}

bool TID3v2::readFrom(TagFileReader& file, TPictureList* pictures) {
    clear();
    std::string tag;
    if (!file.isOpen() || !file.readExact(0, kHeaderSize, tag)) return false;
    if (tag.compare(0, 3, "ID3") != 0) return true;
    // A stated size past the end of the file leaves the tag's frames unread.
    const int64_t stated = statedTagSize(tag);
    std::string body;
    if (stated <= file.size() && stated > kHeaderSize &&
        !file.readExact(kHeaderSize, static_cast<size_t>(stated - kHeaderSize), body)) {
        readFromBytes(tag, pictures);
        return !file.failed();
    }
    readFromBytes(tag + body, pictures);
    return true;
}

void TID3v2::readFromBytes(std::string_view tag, TPictureList* pictures) {
    clear();
    if (tag.size() < static_cast<size_t>(kHeaderSize) || tag.compare(0, 3, "ID3") != 0) return;
    const std::string_view header = tag.substr(0, kHeaderSize);
    exists = true;
    versionID = static_cast<uint8_t>(header[3]);
    const int64_t stated = statedTagSize(header);
    size = stated > static_cast<int64_t>(tag.size()) ? 0 : static_cast<int32_t>(stated);
    if (versionID < 2 || versionID > 4 || size == 0) return;

    const auto flags = static_cast<unsigned char>(header[5]);
    const bool wholeTagUnsync = flags & 0x80;
    const int64_t bodyEnd = size - ((versionID == 4 && (flags & 0x10)) ? kHeaderSize : 0);
    std::string body(bodyEnd > kHeaderSize
                         ? tag.substr(kHeaderSize, static_cast<size_t>(bodyEnd - kHeaderSize))
                         : std::string_view());
    // A version 2.2 tag marked compressed has no defined frame layout.
    if (versionID == 2 && (flags & 0x40)) return;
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
    DateParts dateParts;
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

        if (const std::string_view mapId = mapFrameId(id, versionID); !mapId.empty()) {
            std::string whole = unsync ? resynchronise(data) : std::string(data);
            std::optional<std::string> inflated;
            if (compressed) inflated = inflateFrame(whole, kMapValueLimit);
            if (!compressed || inflated) {
                if (inflated) whole = std::move(*inflated);
                if (dataLength && *dataLength < whole.size()) whole.resize(*dataLength);
                readMapFrame(mapId, whole, tagMap, dateParts);
            }
        }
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

    joinDate(tagMap, dateParts);
    splitNumberPair(tagMap, tagkey::kTrackNumber, tagkey::kTrackTotal);
    splitNumberPair(tagMap, tagkey::kDiscNumber, tagkey::kDiscTotal);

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
}

std::string TID3v2::renderFrames() const {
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
    // The map, when there is one, stands for every text frame.
    if (!tagMap.empty()) {
        frames = mapFrames(tagMap, writeVersion);
    } else {
        for (size_t row = 0; row < kRowCount; ++row) {
            if (!payload[row].empty())
                putFrame(frames, kFrames[row].v3, payload[row], writeVersion);
        }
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
        putFrame(frames, "APIC", apic, writeVersion);
    }
    return frames;
}

namespace {

/// The ten-byte header of a tag whose frames and padding take `bodySize` bytes.
std::string tagHeader(uint8_t version, uint32_t bodySize) {
    std::string header = "ID3";
    header += static_cast<char>(version);
    header += '\0';
    header += '\0';
    for (int shift = 21; shift >= 0; shift -= 7)
        header += static_cast<char>((bodySize >> shift) & 0x7F);
    return header;
}

}  // namespace

std::optional<std::string> TID3v2::render() const {
    std::string frames = renderFrames();
    if (frames.size() >= (size_t{1} << 28)) return std::nullopt;
    return tagHeader(writeVersion, static_cast<uint32_t>(frames.size())) + frames;
}

bool TID3v2::saveToFile(const std::string& fileName) const {
    const std::string frames = renderFrames();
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

    const auto bodySize = static_cast<uint32_t>(padding > 0 ? needed + padding - 10 : needed - 10);
    std::string tag = tagHeader(writeVersion, bodySize) + frames;
    if (padding > 0) tag.append(static_cast<size_t>(padding), '\0');

    if (!rewrite) return patchFile(fileName, 0, tag);
    return rewriteFile(fileName, {std::move(tag), FileRange{oldSize, head->fileSize}});
}

TID3v2 id3v2TagOf(const TagFrame& tags, uint32_t track) {
    TID3v2 tag;
    tag.setTitle(tags.title);
    tag.setArtist(tags.artist);
    tag.setAlbum(tags.album);
    tag.setTrack(static_cast<uint16_t>(track));
    tag.setYear(tags.year);
    tag.setGenre(tags.genre);
    tag.pictures = tags.pictures;
    if (!tags.fields.empty())
        tag.tagMap = withSixValues(tags, track != 0 ? std::to_string(track) : std::string());
    return tag;
}

bool saveID3v2Tags(const std::string& fileName, const TagFrame& tags, uint32_t track) {
    return id3v2TagOf(tags, track).saveToFile(fileName);
}

}  // namespace sonomorph
