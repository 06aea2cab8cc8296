/*
 * Parses an ASF header object into file properties, audio streams, stream bitrates, protection
 * flags and tag attributes, and writes it back with the tag objects rebuilt. parse resets the
 * object, checks the heading and walks the top-level objects through parseObjects and parseObject,
 * going one level down into the header extension. Each object's raw bytes are kept, so serialize
 * copies the untouched ones verbatim and rebuilds only the two description objects and the
 * metadata library. An attribute's AsfPlace decides which object it is written back to.
 * readAsfHeader reads just the declared header bytes from disk, up to 256 MiB.
 */
#include "formats/wma/asf_header.h"

#include <algorithm>

#include "tags/bytes.h"
#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

// GUIDs as written in files: the first three groups little-endian, the rest as is.
constexpr AsfGuid guid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
    // Example: a = 0x75B22630 is stored as the bytes 30 26 B2 75, while d is stored most
    // significant byte first.
    AsfGuid g{};
    for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(a >> (8 * i));
    for (int i = 0; i < 2; ++i) g[4 + i] = static_cast<uint8_t>(b >> (8 * i));
    for (int i = 0; i < 2; ++i) g[6 + i] = static_cast<uint8_t>(c >> (8 * i));
    for (int i = 0; i < 8; ++i) g[8 + i] = static_cast<uint8_t>(d >> (8 * (7 - i)));
    return g;
}

constexpr AsfGuid kHeader = guid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
constexpr AsfGuid kFileProperties = guid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365);
constexpr AsfGuid kStreamProperties = guid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365);
constexpr AsfGuid kHeaderExtension = guid(0x5FBF03B5, 0xA92E, 0x11CF, 0x8EE300C00C205365);
constexpr AsfGuid kHeaderExtensionReserved = guid(0xABD3D211, 0xA9BA, 0x11CF, 0x8EE600C00C205365);
constexpr AsfGuid kContentDescription = guid(0x75B22633, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
constexpr AsfGuid kExtendedContent = guid(0xD2D0A440, 0xE307, 0x11D2, 0x97F000A0C95EA850);
constexpr AsfGuid kStreamBitrates = guid(0x7BF875CE, 0x468D, 0x11D1, 0x8D82006097C9A2B2);
constexpr AsfGuid kContentEncryption = guid(0x2211B3FB, 0xBD23, 0x11D2, 0xB4B700A0C955FC6E);
constexpr AsfGuid kExtendedContentEncryption = guid(0x298AE614, 0x2622, 0x4C17, 0xB935DAE07EE9289C);
constexpr AsfGuid kAdvancedContentEncryption = guid(0x43058533, 0x6981, 0x49E6, 0x9B74AD12CB86D58C);
constexpr AsfGuid kMetadataLibrary = guid(0x44231C94, 0x9498, 0x49D1, 0xA1411D134E457054);
constexpr AsfGuid kAudioMedia = guid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442B);
constexpr AsfGuid kVideoMedia = guid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442B);

// Every object, nested ones included, begins with this 24-byte heading, and its size field counts
// the heading itself.
constexpr size_t kHeading = 24;      // GUID and 64-bit size of every object
constexpr size_t kHeaderFixed = 30;  // the header object's heading, count, 2 reserved
// With depth 0 for top-level objects, only depth 1 is allowed, which holds the header extension's
// inner objects.
constexpr uint32_t kMaxDepth = 2;    // the header extension nests one level
// The largest value a 16-bit length or count field can hold; longer names, values or record lists
// are cut or skipped when writing.
constexpr size_t kMaxWord = 0xFFFF;  // 16-bit length fields

AsfGuid guidAt(const uint8_t* p) {
    AsfGuid g{};
    std::copy(p, p + 16, g.begin());
    return g;
}

// A cursor over bytes that refuses to read past their end.
class Cursor {
  public:
    explicit Cursor(std::string_view data) : data_(data) {}
    bool take(size_t n, std::string_view& out) {
        // Compares against the bytes left rather than computing pos_ + n, so a huge n cannot
        // overflow; on failure neither the position nor `out` changes.
        if (n > data_.size() - pos_) return false;
        out = data_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool u16(uint16_t& v) {
        std::string_view s;
        if (!take(2, s)) return false;
        v = le16(ubytes(s));
        return true;
    }
    bool u32(uint32_t& v) {
        std::string_view s;
        if (!take(4, s)) return false;
        v = le32(ubytes(s));
        return true;
    }
    bool u64(uint64_t& v) {
        std::string_view s;
        if (!take(8, s)) return false;
        v = le64(ubytes(s));
        return true;
    }
    bool skip(size_t n) {
        std::string_view s;
        return take(n, s);
    }

  private:
    std::string_view data_;
    size_t pos_ = 0;
};

void putLe16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void putLe64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void putGuid(std::string& out, const AsfGuid& g) { out.append(g.begin(), g.end()); }

// Example: 10 bytes of data give a size field of 34.
std::string withHeading(const AsfGuid& g, const std::string& data) {
    std::string out;
    putGuid(out, g);
    putLe64(out, kHeading + data.size());
    return out + data;
}

// Text as stored: UTF-16LE with its terminating zero.
std::string storedText(std::string_view utf8) {
    // The terminator is two zero bytes, one zero UTF-16 unit.
    return utf8ToUtf16(utf8, false) + std::string(2, '\0');
}

// A Boolean is held as 4 bytes whatever its stored width.
std::string normalisedValue(uint16_t type, std::string_view value) {
    if (type != kAsfTypeBool) return std::string(value);
    uint32_t v = 0;
    // Reads up to four bytes little-endian and stores 1 for any nonzero value; example: the 2-byte
    // value 01 00 becomes 01 00 00 00.
    for (size_t i = 0; i < value.size() && i < 4; ++i) v |= uint32_t(uint8_t(value[i])) << (8 * i);
    std::string out;
    appendLe32(out, v != 0 ? 1 : 0);
    return out;
}

// The value as the metadata library stores it: Booleans in 2 bytes.
std::string libraryValue(const AsfAttribute& a) {
    if (a.type != kAsfTypeBool) return a.value;
    std::string out;
    // Any nonzero byte in the held 4-byte value gives 1, so the rewritten Boolean is 2 bytes
    // whatever width it was read with.
    putLe16(out, a.value.find_first_not_of('\0') != std::string::npos ? 1 : 0);
    return out;
}

// Whether an attribute can live in the extended content description (16-bit lengths,
// no GUID type, no language or stream of its own).
bool fitsExtendedContent(const AsfAttribute& a) {
    // Attributes that fail this are written to the metadata library instead, both by
    // metadataLibraryObject and by serialize's needLibrary check.
    return a.type != kAsfTypeGuid && a.language == 0 && a.stream == 0 &&
           a.value.size() <= kMaxWord && storedText(a.name).size() <= kMaxWord;
}

}  // namespace

// Keeps the reason in error_ and returns false, so each check can end with `return fail(...)`.
bool AsfHeader::fail(std::string reason) {
    error_ = std::move(reason);
    return false;
}

bool AsfHeader::parse(std::string_view bytes) {
    *this = AsfHeader{};
    if (bytes.size() < kHeaderFixed) return fail("truncated header");
    const uint8_t* p = ubytes(bytes);
    if (guidAt(p) != kHeader) return fail("not an ASF file");
    const uint64_t size = le64(p + 16);
    // The declared size must cover at least the fixed part and fit in the bytes given; bytes past
    // it are ignored.
    if (size < kHeaderFixed || size > bytes.size()) return fail("truncated header");
    headerSize_ = size;
    // Only the declared header is walked, starting past the 30-byte fixed part.
    if (!parseObjects(bytes.substr(kHeaderFixed, size - kHeaderFixed), 0)) return false;
    // The objects may come in any order (FFmpeg writes the header extension first); the
    // values of an attribute are read in the order of the objects' kinds, as mutagen reads
    // them, so the first value is the one in the description objects.
    std::stable_sort(
        attributes.begin(), attributes.end(),
        [](const AsfAttribute& a, const AsfAttribute& b) { return a.place < b.place; });
    // Only top-level objects count here; one inside the header extension would sit in extensions_.
    if (std::none_of(objects_.begin(), objects_.end(),
                     [](const Object& o) { return o.guid == kFileProperties; }))
        return fail("no file properties object");
    return true;
}

bool AsfHeader::parseObjects(std::string_view body, uint32_t depth) {
    size_t pos = 0;
    while (pos < body.size()) {
        // Fewer than 24 bytes left cannot hold a heading, so trailing bytes fail the parse rather
        // than being ignored.
        if (body.size() - pos < kHeading) return fail("damaged object heading");
        const uint8_t* p = ubytes(body) + pos;
        const uint64_t size = le64(p + 16);
        // The size is checked against the bytes left, so a damaged size can neither run past the
        // end nor stall the loop with a step under 24.
        if (size < kHeading || size > body.size() - pos) return fail("damaged object size");
        const AsfGuid g = guidAt(p);
        const std::string_view object = body.substr(pos, size);
        if (!parseObject(g, object, depth)) return false;
        (depth == 0 ? objects_ : extensions_).push_back(Object{g, std::string(object)});
        pos += size;
    }
    return true;
}

bool AsfHeader::parseObject(const AsfGuid& g, std::string_view object, uint32_t depth) {
    // The caller has already checked that the object holds at least its 24-byte heading.
    const std::string_view data = object.substr(kHeading);
    if (g == kFileProperties) return parseFileProperties(data);
    if (g == kStreamProperties) return parseStreamProperties(data);
    // Attributes are read where they belong: the two description objects in the header
    // itself, the metadata library in its extension. One found elsewhere is kept as it
    // is and never read, or a rewrite (which writes each kind once, in its place) would
    // read back its attributes twice.
    if (g == kContentDescription) return depth != 0 || parseContentDescription(data);
    // The short-circuit makes a misplaced object succeed without being read; its bytes are still
    // kept by parseObjects.
    if (g == kExtendedContent) return depth != 0 || parseExtendedContent(data);
    if (g == kMetadataLibrary) return depth == 0 || parseMetadataLibrary(data);
    if (g == kStreamBitrates) return parseStreamBitrates(data);
    if (g == kContentEncryption || g == kExtendedContentEncryption ||
        g == kAdvancedContentEncryption) {
        isProtected = true;
        return true;
    }
    if (g == kHeaderExtension) {
        if (depth != 0 || hasHeaderExtension_) return fail("misplaced header extension");
        hasHeaderExtension_ = true;
        Cursor c(data);
        uint32_t dataSize = 0;
        // Skips the 18 bytes of reserved GUID and field before the 32-bit inner size; once these
        // reads succeed, data holds at least 22 bytes, so the subtraction cannot wrap.
        if (!c.skip(18) || !c.u32(dataSize) || dataSize > data.size() - 22)
            return fail("damaged header extension");
        if (depth + 1 >= kMaxDepth) return fail("nested too deep");
        return parseObjects(data.substr(22, dataSize), depth + 1);
    }
    return true;
}

bool AsfHeader::parseFileProperties(std::string_view data) {
    Cursor c(data);
    uint32_t flags = 0;
    uint64_t sendDuration = 0;
    // The fields are read in their fixed order and any shortfall fails the whole object; bit 0 of
    // the flags gives broadcast, bit 1 seekable.
    if (!c.skip(16) || !c.u64(fileSize) || !c.skip(16) || !c.u64(playDuration) ||
        !c.u64(sendDuration) || !c.u64(preroll) || !c.u32(flags) || !c.skip(8) ||
        !c.u32(maxBitrate))
        return fail("damaged file properties");
    broadcast = (flags & 1) != 0;
    seekable = (flags & 2) != 0;
    return true;
}

bool AsfHeader::parseStreamProperties(std::string_view data) {
    Cursor c(data);
    std::string_view type, typeData;
    uint32_t typeLength = 0, errorLength = 0;
    uint16_t flags = 0;
    // The type-specific data is located through its own stated length, so a length past the
    // object's end fails the parse.
    if (!c.take(16, type) || !c.skip(24) || !c.u32(typeLength) || !c.u32(errorLength) ||
        !c.u16(flags) || !c.skip(4) || !c.take(typeLength, typeData))
        return fail("damaged stream properties");
    // Bit 15 of the stream flags marks an encrypted stream; it sets isProtected for the whole
    // file, while bits 0 to 6 are the stream number.
    const bool encrypted = (flags & 0x8000) != 0;
    isProtected = isProtected || encrypted;
    const AsfGuid kind = guidAt(ubytes(type));
    if (kind == kVideoMedia) ++videoStreams;
    // Video streams are only counted; every other non-audio stream is passed over.
    if (kind != kAudioMedia) return true;
    // The first 16 bytes of the audio type data give format tag, channels, rate, average bytes per
    // second, block align and bits per sample, in that order.
    if (typeData.size() < 16) return fail("damaged audio stream format");
    const uint8_t* w = ubytes(typeData);
    AsfAudioStream s;
    s.number = flags & 0x7F;
    s.formatTag = le16(w);
    s.channels = le16(w + 2);
    s.sampleRate = le32(w + 4);
    s.avgBytesPerSec = le32(w + 8);
    s.blockAlign = le16(w + 12);
    s.bitsPerSample = le16(w + 14);
    s.encrypted = encrypted;
    audioStreams.push_back(s);
    return true;
}

bool AsfHeader::parseContentDescription(std::string_view data) {
    Cursor c(data);
    // All five lengths come first, then the five texts in the same order, each named by
    // kAsfContentFields at the same index.
    std::array<uint16_t, 5> lengths{};
    for (auto& length : lengths)
        if (!c.u16(length)) return fail("damaged content description");
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::string_view text;
        if (!c.take(lengths[i], text)) return fail("damaged content description");
        const std::string value = utf16ToUtf8(text, false);
        // An empty field yields no attribute, so on rewrite it stays empty unless set elsewhere.
        if (value.empty()) continue;
        AsfAttribute a;
        a.name = kAsfContentFields[i];
        // The value is re-encoded as UTF-16LE with exactly one terminator, whatever terminator the
        // file had.
        a.value = storedText(value);
        a.place = AsfPlace::ContentDescription;
        attributes.push_back(std::move(a));
    }
    return true;
}

bool AsfHeader::parseExtendedContent(std::string_view data) {
    Cursor c(data);
    uint16_t count = 0;
    if (!c.u16(count)) return fail("damaged extended content description");
    // Each record holds a 16-bit name length, the name, a type, a 16-bit value length and the
    // value; names are decoded to UTF-8, values kept raw apart from Booleans.
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t nameLength = 0, type = 0, valueLength = 0;
        std::string_view name, value;
        if (!c.u16(nameLength) || !c.take(nameLength, name) || !c.u16(type) ||
            !c.u16(valueLength) || !c.take(valueLength, value))
            return fail("damaged extended content description");
        AsfAttribute a;
        a.name = utf16ToUtf8(name, false);
        a.type = type;
        a.value = normalisedValue(type, value);
        a.place = AsfPlace::ExtendedContent;
        attributes.push_back(std::move(a));
    }
    return true;
}

bool AsfHeader::parseMetadataLibrary(std::string_view data) {
    Cursor c(data);
    uint16_t count = 0;
    if (!c.u16(count)) return fail("damaged metadata library");
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t language = 0, stream = 0, nameLength = 0, type = 0;
        uint32_t valueLength = 0;
        std::string_view name, value;
        if (!c.u16(language) || !c.u16(stream) || !c.u16(nameLength) || !c.u16(type) ||
            !c.u32(valueLength) || !c.take(nameLength, name) || !c.take(valueLength, value))
            return fail("damaged metadata library");
        // Records with a stream number are re-encoded field by field in read order, so
        // metadataLibraryObject can put them back unchanged ahead of the file attributes.
        if (stream != 0) {
            // Records of single streams are no file attributes: kept untouched.
            putLe16(otherStreamRecords_, language);
            putLe16(otherStreamRecords_, stream);
            putLe16(otherStreamRecords_, nameLength);
            putLe16(otherStreamRecords_, type);
            appendLe32(otherStreamRecords_, valueLength);
            otherStreamRecords_.append(name);
            otherStreamRecords_.append(value);
            ++otherStreamRecordCount_;
            continue;
        }
        AsfAttribute a;
        a.name = utf16ToUtf8(name, false);
        a.type = type;
        a.value = normalisedValue(type, value);
        a.language = language;
        a.place = AsfPlace::MetadataLibrary;
        attributes.push_back(std::move(a));
    }
    return true;
}

bool AsfHeader::parseStreamBitrates(std::string_view data) {
    Cursor c(data);
    uint16_t count = 0;
    if (!c.u16(count)) return fail("damaged stream bitrate properties");
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t flags = 0;
        uint32_t bitrate = 0;
        if (!c.u16(flags) || !c.u32(bitrate)) return fail("damaged stream bitrate properties");
        // Only the low 7 bits of the flags, the stream number, are kept with each bitrate.
        streamBitrates.emplace_back(static_cast<uint16_t>(flags & 0x7F), bitrate);
    }
    return true;
}

bool AsfHeader::isVBR() const {
    // The loop keeps overwriting, so the last Boolean IsVBR attribute decides; one of any other
    // type is ignored.
    bool vbr = false;
    for (const auto& a : attributes)
        if (a.name == "IsVBR" && a.type == kAsfTypeBool)
            vbr = a.value.find_first_not_of('\0') != std::string::npos;
    return vbr;
}

uint64_t AsfHeader::duration() const {
    // Preroll is scaled by 10000 into the unit of playDuration and taken off; example: preroll
    // 3000 and playDuration 50,000,000 give 20,000,000, and a preroll longer than the play gives
    // 0.
    const uint64_t prerollUnits = preroll * 10000;
    return playDuration > prerollUnits ? playDuration - prerollUnits : 0;
}

uint32_t AsfHeader::audioBitrate() const {
    // Precedence: no audio stream gives maxBitrate; else the first audio stream's average bytes
    // per second times 8 (16000 gives 128000); else a nonzero stream bitrate record of the same
    // number; else maxBitrate.
    if (audioStreams.empty()) return maxBitrate;
    const AsfAudioStream& audio = audioStreams.front();
    if (audio.avgBytesPerSec != 0) return audio.avgBytesPerSec * 8;
    for (const auto& [number, bitrate] : streamBitrates)
        if (number == audio.number && bitrate != 0) return bitrate;
    return maxBitrate;
}

// ---------------------------------------------------------------------------------------
// Serialising.

std::string AsfHeader::contentDescriptionObject() const {
    std::array<std::string, 5> fields;
    for (const auto& a : attributes) {
        // A later attribute with the same field name overwrites an earlier one, so the last value
        // wins; names outside the five fields are dropped.
        if (a.place != AsfPlace::ContentDescription) continue;
        for (size_t i = 0; i < fields.size(); ++i)
            if (a.name == kAsfContentFields[i]) fields[i] = a.value;
    }
    std::string data;
    for (auto& field : fields) {
        // Text without its own terminator gets one; an over-long field is cut at a
        // whole UTF-16 unit so its 16-bit length still holds it.
        const std::string text = utf16ToUtf8(field, false);
        field = text.empty() ? std::string() : storedText(text);
        // Example: a 70000-byte field is cut to 65532 bytes plus the 2-byte terminator, 65534 in
        // all, still an even number of bytes.
        if (field.size() > kMaxWord) field = field.substr(0, kMaxWord - 3) + std::string(2, '\0');
        // The five lengths are written first and the texts after, matching the layout
        // parseContentDescription reads.
        putLe16(data, static_cast<uint16_t>(field.size()));
    }
    for (const auto& field : fields) data += field;
    return withHeading(kContentDescription, data);
}

std::string AsfHeader::extendedContentObject() const {
    std::string records;
    uint16_t count = 0;
    for (const auto& a : attributes) {
        // Attributes that do not fit here go to the metadata library; past 65535 records the rest
        // are dropped, as the count field is 16-bit.
        if (a.place != AsfPlace::ExtendedContent || !fitsExtendedContent(a) || count == kMaxWord)
            continue;
        const std::string name = storedText(a.name);
        putLe16(records, static_cast<uint16_t>(name.size()));
        records += name;
        putLe16(records, a.type);
        putLe16(records, static_cast<uint16_t>(a.value.size()));
        records += a.value;
        ++count;
    }
    std::string data;
    putLe16(data, count);
    return withHeading(kExtendedContent, data + records);
}

std::string AsfHeader::metadataLibraryObject() const {
    // The kept per-stream records go first and count towards the 65535-record limit.
    std::string records = otherStreamRecords_;
    uint32_t count = otherStreamRecordCount_;
    for (const auto& a : attributes) {
        const bool here = a.place == AsfPlace::MetadataLibrary ||
                          (a.place == AsfPlace::ExtendedContent && !fitsExtendedContent(a));
        const std::string name = storedText(a.name);
        // A name whose UTF-16 form exceeds 16 bits of length is dropped, since the record's name
        // length field is 16-bit.
        if (!here || count == kMaxWord || name.size() > kMaxWord) continue;
        const std::string value = libraryValue(a);
        putLe16(records, a.language);
        putLe16(records, a.stream);
        putLe16(records, static_cast<uint16_t>(name.size()));
        putLe16(records, a.type);
        appendLe32(records, static_cast<uint32_t>(value.size()));
        records += name;
        records += value;
        ++count;
    }
    // Nothing to store gives an empty string, so the header extension then holds no library at
    // all.
    if (count == 0) return {};
    std::string data;
    putLe16(data, static_cast<uint16_t>(count));
    return withHeading(kMetadataLibrary, data + records);
}

std::string AsfHeader::headerExtensionObject(const Object& old) const {
    std::string inner;
    bool libraryWritten = false;
    // Other inner objects are copied in their order; the rebuilt library takes the place of the
    // first old one, later copies are dropped, and with none it is appended at the end.
    for (const auto& o : extensions_) {
        if (o.guid != kMetadataLibrary) {
            inner += o.bytes;
        } else if (!libraryWritten) {
            inner += metadataLibraryObject();
            libraryWritten = true;
        }
    }
    if (!libraryWritten) inner += metadataLibraryObject();
    // Reserved GUID and field as the file had them.
    std::string data = old.bytes.empty() ? std::string() : old.bytes.substr(kHeading, 18);
    if (data.size() != 18) {
        data.clear();
        putGuid(data, kHeaderExtensionReserved);
        putLe16(data, 6);
    }
    appendLe32(data, static_cast<uint32_t>(inner.size()));
    return withHeading(kHeaderExtension, data + inner);
}

std::string AsfHeader::serialize(uint64_t dataBytes) const {
    const auto anyIn = [this](AsfPlace place) {
        return std::any_of(attributes.begin(), attributes.end(),
                           [place](const AsfAttribute& a) { return a.place == place; });
    };
    // A header extension is needed when some attribute belongs in the metadata library, either
    // placed there or too large for the extended content description.
    const bool needLibrary =
        anyIn(AsfPlace::MetadataLibrary) ||
        std::any_of(attributes.begin(), attributes.end(), [](const AsfAttribute& a) {
            return a.place == AsfPlace::ExtendedContent && !fitsExtendedContent(a);
        });

    std::vector<std::string> out;
    bool content = false, extended = false, extension = false;
    size_t fileProperties = 0;
    // Objects keep their file order; each description kind is rebuilt once at the place of its
    // first copy, later copies are dropped, and every other object is copied verbatim.
    for (const auto& o : objects_) {
        if (o.guid == kContentDescription) {
            if (!content) out.push_back(contentDescriptionObject());
            content = true;
        } else if (o.guid == kExtendedContent) {
            if (!extended) out.push_back(extendedContentObject());
            extended = true;
        } else if (o.guid == kHeaderExtension) {
            out.push_back(headerExtensionObject(o));
            extension = true;
        } else {
            // The index of the file properties object is remembered so its size field can be
            // patched once the total is known.
            if (o.guid == kFileProperties) fileProperties = out.size();
            out.push_back(o.bytes);
        }
    }
    // Kinds the file lacked but the attributes now need are appended after all existing objects.
    if (!content && anyIn(AsfPlace::ContentDescription)) out.push_back(contentDescriptionObject());
    if (!extended && anyIn(AsfPlace::ExtendedContent)) out.push_back(extendedContentObject());
    if (!extension && needLibrary) out.push_back(headerExtensionObject(Object{}));

    uint64_t total = kHeaderFixed;
    for (const auto& o : out) total += o.size();
    if (!broadcast && fileProperties < out.size()) {
        std::string& fp = out[fileProperties];
        const uint64_t newSize = total + dataBytes;
        // Writes total plus dataBytes at the offset where parseFileProperties read fileSize;
        // example: a 5000-byte header with 1,000,000 data bytes gives 1,005,000. Broadcast files
        // keep the stored value.
        for (int i = 0; i < 8; ++i) fp[kHeading + 16 + i] = static_cast<char>(newSize >> (8 * i));
    }
    std::string header;
    putGuid(header, kHeader);
    putLe64(header, total);
    // The header's object count, followed by the two reserved bytes 0x01 and 0x02.
    appendLe32(header, static_cast<uint32_t>(out.size()));
    header.push_back('\x01');
    header.push_back('\x02');
    for (const auto& o : out) header += o;
    return header;
}

namespace {
// Declared header sizes above 256 MiB are refused before any allocation.
constexpr int64_t kHeaderLimit = int64_t(256) << 20;
}  // namespace

// Needs only the 16-byte GUID, not a whole fixed header.
bool isAsfHeaderStart(std::string_view bytes) {
    return bytes.size() >= kHeader.size() && guidAt(ubytes(bytes)) == kHeader;
}

bool readAsfHeader(const std::string& path, AsfHeader& header, int64_t* fileSize) {
    TagFileReader file(path);
    if (!file.isOpen()) return false;
    // The file size is reported as soon as the file opens, even if the header then fails.
    if (fileSize) *fileSize = file.size();
    std::string start;
    // A file shorter than 30 bytes is still handed to parse, so the header records a reason for
    // the refusal.
    if (!file.readExact(0, 30, start)) return header.parse(start);
    const uint64_t declared = le64(ubytes(start) + 16);
    // A declared size below 30 or beyond the file or the limit is not read; parse on the first 30
    // bytes then records why, as a wrong GUID or a truncated header.
    if (declared < 30 || declared > static_cast<uint64_t>(std::min(file.size(), kHeaderLimit)))
        return header.parse(start);  // refused with the reason
    std::string bytes;
    // A failed read here returns false without setting any reason on the header.
    if (!file.readExact(0, static_cast<size_t>(declared), bytes)) return false;
    return header.parse(bytes);
}

void readASFPictures(const std::string& fileName, TPictureList& pictures) {
    AsfHeader header;
    // Any header failure yields no pictures and no error; the list is added to, never cleared.
    if (!readAsfHeader(fileName, header)) return;
    for (const auto& attribute : header.attributes) {
        // Only binary WM/Picture attributes are decoded, in header order; ones parseASFPicture
        // rejects are passed over.
        if (attribute.name != "WM/Picture" || attribute.type != kAsfTypeBinary) continue;
        if (auto picture = parseASFPicture(attribute.value)) pictures.add(std::move(*picture));
    }
}

}  // namespace sonomorph
