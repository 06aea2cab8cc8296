/*
 * Reads and writes the metadata and audio facts of MP4 files through an atom tree walked over the
 * file. TTagMp4 keeps the data payloads of a fixed list of item names for getItemText, and also
 * turns the whole ilst item list into a TagMap. TAudioMP4 reads the tag, then visits each track
 * whose handler is "soun". It takes format facts from that track's sample description and, for
 * mp4a, from the ES descriptor and the AudioSpecificConfig bits. For writing, updateMP4Items
 * rebuilds the item list inside an in-memory copy of moov, shifts chunk offsets and ancestor sizes
 * by the growth, and rewrites the file around it. saveMP4Tags and the M4A writer both feed it
 * lists of MP4ItemChange.
 */
#include "formats/aac/mp4_info.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "formats/aac/bit_stream.h"
#include "tags/bytes.h"
#include "tags/id3v1.h"
#include "tags/mp4_atoms.h"
#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

// Indexed by the 4-bit sampling frequency index of the AudioSpecificConfig; index 15, an explicit
// 24-bit rate, is handled by rateOf in decodeAudioSpecificConfig.
constexpr std::array<uint32_t, 12> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                                   24000, 22050, 16000, 12000, 11025, 8000};

// Indexes 12 to 14 give 0, which makes decodeAudioSpecificConfig stop before the rest of the
// config.
uint32_t sampleRateOf(uint32_t index) {
    return index < kSampleRates.size() ? kSampleRates[index] : 0;
}

// getItemText's index table.
constexpr std::array<std::string_view, 9> kIndexNames = {"trkn",
                                                         "\xA9nam",
                                                         "\xA9"
                                                         "ART",
                                                         "\xA9"
                                                         "alb",
                                                         "\xA9"
                                                         "day",
                                                         "\xA9"
                                                         "cmt",
                                                         "\xA9gen",
                                                         "\xA9wrt",
                                                         "\xA9too"};

// The only mean accepted for freeform items: itemListMap drops other means, and makeItem writes
// this one.
constexpr std::string_view kITunesMean = "com.apple.iTunes";

// Text items of the common fields, as MusicBrainz Picard maps them. The encoding tool
// describes the file, so it is named but never carried.
struct ItemKey {
    // The four-character item atom name.
    std::string_view item;
    // The tag map key the item is read into and written from.
    std::string_view key;
};
// Matched by item name when reading (addItem, mapsItem) and by key through sameTagKey when writing
// (mapItemChanges); the first matching row is used.
constexpr std::array<ItemKey, 19> kItemKeys{{
    {"\251nam", "TITLE"},        {"\251ART", "ARTIST"},    {"aART", "ALBUMARTIST"},
    {"\251alb", "ALBUM"},        {"\251day", "DATE"},      {"\251gen", "GENRE"},
    {"\251wrt", "COMPOSER"},     {"\251cmt", "COMMENT"},   {"\251lyr", "LYRICS"},
    {"\251grp", "GROUPING"},     {"\251wrk", "WORK"},      {"cprt", "COPYRIGHT"},
    {"soal", "ALBUMSORT"},       {"soar", "ARTISTSORT"},   {"soaa", "ALBUMARTISTSORT"},
    {"sonm", "TITLESORT"},       {"soco", "COMPOSERSORT"}, {"\251too", "ENCODER"},
    {"\251mvn", "MOVEMENTNAME"},
}};

// Folds only A to Z; every other byte must match exactly, and different lengths never match, so
// "TRKN" equals "trkn".
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Bounded reads over the bytes of a descriptor; a read past the end throws like the bit
// reader does, which ends the analysis with false.
class ByteCursor {
  public:
    // Reading starts at `at`. decodeEsds passes 12 to step over the esds atom's 8-byte header and
    // its 4 bytes of version and flags.
    explicit ByteCursor(std::string_view bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
    // Every read checks the bound first, and running out throws BitStreamError; readFromFile's
    // catch turns that into false.
    uint32_t byte() {
        if (at_ >= bytes_.size()) throw BitStreamError();
        return static_cast<uint8_t>(bytes_[at_++]);
    }
    // Big-endian: a count of 2 over the bytes 01 02 gives 0x0102.
    uint32_t number(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = v << 8 | byte();
        return v;
    }
    void skip(size_t count) {
        // The min keeps the subtraction from wrapping when at_ is already past the end; skipping 0
        // bytes at the very end is allowed.
        if (count > bytes_.size() - std::min(at_, bytes_.size())) throw BitStreamError();
        at_ += count;
    }
    // A descriptor length: up to four bytes of seven bits, most significant first.
    uint32_t length() {
        // Worked: bytes 81 00 give (1 << 7) | 0 = 128. A byte with the top bit clear ends the
        // length, and at most four bytes are read even if the fourth still has the top bit set.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t b = byte();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return v;
    }
    // The view points into the bytes given to the constructor, so it lives only as long as they
    // do.
    std::string_view take(size_t count) {
        skip(count);
        return bytes_.substr(at_ - count, count);
    }

  private:
    std::string_view bytes_;
    size_t at_;
};

}  // namespace

// ---- The item list as a tag map ----------------------------------------------------

namespace {

// The data atom types of text and of integers.
constexpr uint32_t kUtf8Data = 1;
constexpr uint32_t kUtf16Data = 2;
// The signed big-endian integer type; dataNumber sign-extends only this type.
constexpr uint32_t kIntegerData = 21;
// Type and locale before a data atom's value.
constexpr size_t kDataHeader = 8;

// The top byte of the first word is masked off, leaving the 24-bit type; the payload must hold at
// least 4 bytes.
uint32_t dataType(std::string_view payload) { return be32(ubytes(payload)) & 0xFFFFFF; }

// UTF-8 that fails validation is read as Latin-1, and any other type gives empty text. Callers
// keep only payloads of at least kDataHeader bytes, which substr needs.
std::string dataText(std::string_view payload) {
    const std::string_view value = payload.substr(kDataHeader);
    switch (dataType(payload)) {
        case kUtf8Data:
            return isValidUtf8(value) ? std::string(value) : latin1ToUtf8(value);
        case kUtf16Data:
            return utf16ToUtf8(value, true);
        default:
            return {};
    }
}

// A big-endian integer of 1, 2, 4 or 8 bytes (signed for type 21).
std::optional<int64_t> dataNumber(std::string_view payload) {
    // Only widths of 1, 2, 4 or 8 bytes pass: the power-of-two test rejects 3, 5, 6 and 7, and
    // empty or longer values give nothing.
    const std::string_view value = payload.substr(kDataHeader);
    if (value.empty() || value.size() > 8 || (value.size() & (value.size() - 1)) != 0)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : value) v = v << 8 | static_cast<uint8_t>(c);
    // Other data types and 8-byte values are taken unsigned; an 8-byte value is reinterpreted as
    // it stands.
    if (dataType(payload) != kIntegerData || value.size() == 8) return static_cast<int64_t>(v);
    // Sign-extend the narrower value.
    const uint64_t sign = uint64_t(1) << (8 * value.size() - 1);
    // Worked: one byte FF of type 21 gives v = 255 and sign = 128, so (255 ^ 128) − 128 = −1; 7F
    // gives 127.
    return static_cast<int64_t>((v ^ sign) - sign);
}

std::string dataInteger(std::string_view payload) {
    const auto number = dataNumber(payload);
    return number ? std::to_string(*number) : std::string();
}

// One item's values into the map: `datas` are the payloads of its data atoms.
void addItem(TagMap& map, std::vector<std::string>& genres, std::string_view item,
             std::string_view freeform, const std::vector<std::string>& datas) {
    // Each data atom of an item is handled on its own, so an item with two data atoms adds two
    // values.
    for (const auto& data : datas) {
        const uint8_t* b = ubytes(data);
        if (item == "trkn" || item == "disk") {
            // Track and disc data need 14 bytes: the number and the total lie at offsets 10 and
            // 12, after the 8-byte type and locale and two leading bytes.
            if (data.size() < kDataHeader + 6) continue;
            const bool track = item == "trkn";
            // 0 means unset, so a number or total of 0 adds nothing.
            if (const uint16_t n = be16(b + 10); n != 0)
                map.add(track ? tagkey::kTrackNumber : tagkey::kDiscNumber, std::to_string(n));
            if (const uint16_t n = be16(b + 12); n != 0)
                map.add(track ? tagkey::kTrackTotal : tagkey::kDiscTotal, std::to_string(n));
        } else if (item == "gnre") {
            // The ID3v1 genre plus one; kept for when no text genre is there.
            const int64_t genre = dataNumber(data).value_or(0);
            // Worked: the value 1 picks kID3v1Genres[0], while 0 and values past the table add
            // nothing. The names gathered here reach the map only at the end of itemListMap.
            if (genre >= 1 && static_cast<uint64_t>(genre) <= kID3v1Genres.size())
                genres.emplace_back(kID3v1Genres[static_cast<size_t>(genre) - 1]);
        } else if (item == "cpil") {
            // Any integer other than 0 is stored as "1", so a 2 reads back as a set flag; a
            // payload with no readable integer adds nothing.
            const std::string flag = dataInteger(data);
            if (!flag.empty()) map.add(tagkey::kCompilation, flag == "0" ? "0" : "1");
        } else if (item == "tmpo") {
            // The tempo goes in as the decimal text of whatever dataNumber gives, so a single byte
            // FF reads as −1.
            map.add(tagkey::kBPM, dataInteger(data));
        } else if (item == "----") {
            // A name that picardKey maps keeps the mapped key; a name it leaves unchanged is used
            // in upper case through upperTagKey.
            std::string_view key = picardKey(freeform);
            const std::string upper = upperTagKey(key);
            if (key == freeform) key = upper;
            if (!describesFile(key)) map.add(key, dataText(data));
        } else {
            // Any other item adds its data as text only when kItemKeys has a row for it;
            // integer-typed data on such an item gives an empty value through dataText.
            const auto row = std::find_if(kItemKeys.begin(), kItemKeys.end(),
                                          [&](const ItemKey& r) { return r.item == item; });
            if (row != kItemKeys.end() && !describesFile(row->key))
                map.add(row->key, dataText(data));
        }
    }
}

// Items are filtered before their payloads are read, so items that addItem would ignore cost no
// reads.
bool mapsItem(std::string_view item) {
    return item == "trkn" || item == "disk" || item == "gnre" || item == "cpil" || item == "tmpo" ||
           item == "----" || std::any_of(kItemKeys.begin(), kItemKeys.end(), [&](const ItemKey& r) {
               return r.item == item;
           });
}

// The largest text value read (lyrics are the longest).
constexpr size_t kTextLimit = 1u << 20;

TagMap itemListMap(const TAtomTree& tree, TagFileReader& file, int ilst) {
    TagMap map;
    std::vector<std::string> genres;
    const auto& atoms = tree.atoms();
    // Children of an atom follow it in the flat list until an atom starts at or past the parent's
    // end. Only those whose parent index equals the parent are visited, so grandchildren are
    // skipped.
    const auto children = [&](size_t parent, auto&& visit) {
        for (size_t i = parent + 1; i < atoms.size() && atoms[i].start < atoms[parent].end(); ++i)
            if (atoms[i].parent == static_cast<int>(parent)) visit(i);
    };
    children(static_cast<size_t>(ilst), [&](size_t item) {
        const std::string& name = atoms[item].name;
        if (!mapsItem(name)) return;
        std::string mean, freeform;
        std::vector<std::string> datas;
        children(item, [&](size_t child) {
            const std::string& kind = atoms[child].name;
            if (kind != "data" && kind != "mean" && kind != "name") return;
            auto payload = tree.payload(file, static_cast<int>(child), kTextLimit);
            if (!payload) return;
            // Data payloads shorter than the 8-byte type and locale are dropped. mean and name
            // lose their first 4 bytes, the version and flags, and need at least those.
            if (kind == "data" && payload->size() >= kDataHeader)
                datas.push_back(std::move(*payload));
            else if (kind != "data" && payload->size() >= 4)
                (kind == "mean" ? mean : freeform) = payload->substr(4);
        });
        // Freeform items of other owners than iTunes name fields of their own programs.
        if (name == "----" && (mean != kITunesMean || freeform.empty())) return;
        addItem(map, genres, name, freeform, datas);
    });
    // Numeric genre names fill in only when no text genre was mapped, so a text genre always wins.
    if (!map.contains(tagkey::kGenre)) map.set(tagkey::kGenre, std::move(genres));
    return map;
}

}  // namespace

// ---- TTagMp4 -----------------------------------------------------------------------

void TTagMp4::clear() {
    exists = false;
    tagItems_.clear();
    tagMap.clear();
}

// Always returns 0; the outcome is held in exists, tagItems_ and tagMap. The first atom must be
// ftyp for anything to be read.
int TTagMp4::readFromFile(const std::string& fileName) {
    clear();
    TagFileReader file(fileName);
    if (!file.isOpen()) return 0;
    TAtomTree tree;
    tree.walk(file);
    const auto& atoms = tree.atoms();
    exists = !atoms.empty() && atoms.front().name == "ftyp";
    if (!exists) return 0;
    // Each name in kMp4ItemNames adds at most one TagItem, taken from the single data atom that
    // tree.find returns for the full path.
    for (std::string_view name : kMp4ItemNames) {
        const int data = tree.find({"moov", "udta", "meta", "ilst", name, "data"});
        const auto payload = tree.payload(file, data);
        if (!payload || payload->size() < 4) continue;
        TagItem item;
        item.name = std::string(name);
        item.payload = *payload;
        item.size = static_cast<uint32_t>(payload->size());
        // item.type keeps the low 16 bits of the first word; itemText reads only types 0, 1 and
        // 21.
        item.type = static_cast<uint16_t>(be32(ubytes(*payload)) & 0xFFFF);
        tagItems_.push_back(std::move(item));
        exists = true;
    }
    // The map is built from the whole item list, independently of the fixed names above.
    if (const int ilst = tree.find({"moov", "udta", "meta", "ilst"}); ilst >= 0)
        tagMap = itemListMap(tree, file, ilst);
    return 0;
}

// Uses the first stored item whose name matches case-insensitively. The text is empty when there
// is no such item or when its type and size give nothing readable.
std::string TTagMp4::itemText(std::string_view name) const {
    const auto it = std::find_if(tagItems_.begin(), tagItems_.end(),
                                 [&](const TagItem& item) { return sameName(item.name, name); });
    if (it == tagItems_.end()) return {};
    const std::string& p = it->payload;
    const uint8_t* b = ubytes(p);
    switch (it->type) {
        case 0:
            // Worked: track 3 of 12 gives "3/12", and a total of 0 gives "3" alone; both numbers
            // need 14 bytes.
            if ((sameName(name, "trkn") || sameName(name, "disk")) && p.size() >= 14) {
                std::string text = std::to_string(be16(b + 10));
                if (be16(b + 12) != 0) text += "/" + std::to_string(be16(b + 12));
                return text;
            }
            // The genre number sits at offset 8, right after the type and locale. 1 gives the
            // first table name, and a number outside the table shows as its digits, so 0 gives
            // "0".
            if (sameName(name, "gnre") && p.size() >= 10) {
                // The number is the ID3v1 genre plus one; players show its name.
                const uint16_t number = be16(b + 8);
                if (number >= 1 && number <= kID3v1Genres.size())
                    return std::string(kID3v1Genres[number - 1u]);
                return std::to_string(number);
            }
            return {};
        case 1:
            // Type 1 text after the 8-byte header goes through legacyToUtf8; a payload of 8 bytes
            // or less gives empty text.
            return p.size() > 8 ? legacyToUtf8(std::string_view(p).substr(8)) : std::string();
        case 21:
            // tmpo reads an unsigned 16-bit value and cpil a single unsigned byte, unlike the
            // signed reading in dataNumber.
            if (sameName(name, "tmpo") && p.size() >= 10) return std::to_string(be16(b + 8));
            if (sameName(name, "cpil") && p.size() >= 9) return std::to_string(b[8]);
            return {};
        default:
            return {};
    }
}

// Indexes 0 to 8 of kIndexNames; getMP4Tags uses 0 for the track, 1 title, 2 artist, 3 album, 4
// year and 6 genre.
std::string TTagMp4::getItemText(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= kIndexNames.size()) return {};
    std::string text = itemText(kIndexNames[static_cast<size_t>(index)]);
    // Older files carry the genre only as a number.
    if (index == 6 && text.empty()) text = itemText("gnre");
    return text;
}

// ---- TAudioMP4 ---------------------------------------------------------------------

std::string mp4ProfileName(uint32_t type) {
    // Indexed by the audio object type from the AudioSpecificConfig; "MPEG-4 " is put in front of
    // the name.
    static constexpr std::array<std::string_view, 39> kProfiles = {"",
                                                                   "AAC main",
                                                                   "AAC LC",
                                                                   "AAC SSR",
                                                                   "AAC LTP",
                                                                   "AAC HE",
                                                                   "AAC Scalable",
                                                                   "TwinVQ",
                                                                   "CELP",
                                                                   "HVXC",
                                                                   "",
                                                                   "",
                                                                   "TTSI",
                                                                   "Main Synthetic",
                                                                   "Wavetable Syn",
                                                                   "General MIDI",
                                                                   "Algo Syn and Audio FX",
                                                                   "ER AAC LC",
                                                                   "",
                                                                   "ER AAC LTP",
                                                                   "ER AAC Scalable",
                                                                   "ER TwinVQ",
                                                                   "ER BSAC",
                                                                   "ER ACC LD",
                                                                   "ER CELP",
                                                                   "ER HVXC",
                                                                   "ER HILN",
                                                                   "ER Parametric",
                                                                   "MPEG-4 SSC",
                                                                   "MPEG-4 PS",
                                                                   "MPEG-4 MPEG Surround",
                                                                   "",
                                                                   "MPEG-4 Layer-1",
                                                                   "MPEG-4 Layer-2",
                                                                   "MPEG-4 Layer-3",
                                                                   "MPEG-4 DST",
                                                                   "MPEG-4 Audio Lossless",
                                                                   "MPEG-4 SLS",
                                                                   "MPEG-4 SLS non-core"};
    // Types 0, 10, 11 and 18, and any type from 39 up, give the unknown-profile name; otherwise,
    // for example, 2 gives "MPEG-4 AAC LC".
    if (type == 0 || type == 10 || type == 11 || type == 18) return "MPEG-4 Unknown Profile";
    if (type >= kProfiles.size()) return "MPEG-4 Unknown Profile";
    return "MPEG-4 " + std::string(kProfiles[type]);
}

// Searches the table in order. A miss returns empty text, so `known` is what tells a miss from a
// match.
std::string mp4ObjectTypeName(uint32_t indication, bool& known) {
    struct Row {
        uint32_t code;
        std::string_view name;
    };
    static constexpr Row kNames[] = {{0x40, "MPEG-4 audio"},
                                     {0xC0, "private audio"},
                                     {0xE0, "16-bit PCM Little Endian audio"},
                                     {0xE1, "vorbis audio"},
                                     {0xE2, "Dolby v3 (AC3) audio"},
                                     {0xE3, "aLaw audio"},
                                     {0xE4, "uLaw audio"},
                                     {0xE5, "G723 ADPCM audio"},
                                     {0xE6, "16-bit PCM Big Endian audio"},
                                     {0x66, "MPEG-4 ADTS main"},
                                     {0x67, "MPEG-4 ADTS Low Complexity"},
                                     {0x68, "MPEG-4 ADTS Scalable Sampling Rate"},
                                     {0x69, "MPEG-2 ADTS"},
                                     {0x6B, "MPEG-1 ADTS"},
                                     {0x20, "MPEG-4 video"},
                                     {0x60, "MPEG-2 simple video"},
                                     {0x61, "MPEG-2 main video"},
                                     {0x62, "MPEG-2 SNR video"},
                                     {0x63, "MPEG-2 spatial video"},
                                     {0x64, "MPEG-2 high video"},
                                     {0x65, "MPEG-2 4:2:2 video"},
                                     {0x6A, "MPEG-1 video"},
                                     {0x6C, "JPEG video"},
                                     {0xD0, "private video"},
                                     {0xF0, "Y''CbCr 4:2:0 (YV12) video"},
                                     {0xF1, "H264 video"},
                                     {0xF2, "H263 video"},
                                     {0xF3, "H261 video"},
                                     {0x21, "MPEG-4 AVC SPS"},
                                     {0x22, "MPEG-4 AVC PPS"},
                                     {0x01, "System v1"},
                                     {0x02, "System v2"}};
    for (const auto& row : kNames) {
        if (row.code == indication) {
            known = true;
            return std::string(row.name);
        }
    }
    known = false;
    return {};
}

// duration_ stays −1 until readSoundTrack computes it from an mdhd atom.
void TAudioMP4::clear() {
    tag.clear();
    isMPEG4Audio = false;
    hasSound = false;
    channels = 0;
    sampleRate = 0;
    bitsPerSample = 0;
    duration_ = -1;
    codecName.clear();
    fileSize = 0;
    sampleFormat.clear();
}

// Returns true for an intact MP4 tree, including one with no tracks. It returns false when the
// first atom is not ftyp, when the tree is damaged, when a handler or sound track cannot be read,
// or when a reader throws.
bool TAudioMP4::readFromFile(const std::string& fileName) {
    clear();
    TagFileReader file(fileName);
    if (!file.isOpen()) return false;
    fileSize = file.size();
    // The tag is read before any audio check, so it stays filled even when the audio read fails.
    tag.readFromFile(fileName);
    TAtomTree tree;
    tree.walk(file);
    // A tree whose sizes do not add up is refused as a whole.
    if (tree.damaged()) return false;
    if (tree.atoms().empty() || tree.atoms().front().name != "ftyp") return false;
    isMPEG4Audio = true;
    // Exceptions from payload reads or descriptor parsing end the read here with false.
    try {
        // Each pass handles the track of the first remaining moov/trak/mdia/hdlr, then excludes
        // that trak so the next find reaches another; the loop ends when find gives none.
        for (;;) {
            const int hdlr = tree.find({"moov", "trak", "mdia", "hdlr"});
            if (hdlr < 0) return true;
            // The trak is the grandparent of the hdlr: hdlr, then mdia, then trak.
            const int trak = tree.atoms()[tree.atoms()[hdlr].parent].parent;
            const auto handler = tree.payload(file, hdlr);
            // The handler type lies at bytes 8 to 11 of the hdlr payload; a shorter payload fails
            // the whole read.
            if (!handler || handler->size() < 12) return false;
            // With several sound tracks, each overwrites the facts of the one before, so the last
            // track read wins.
            if (handler->substr(8, 4) == "soun" && !readSoundTrack(tree, file, trak)) return false;
            tree.exclude(trak);
        }
    } catch (const std::exception&) {
        return false;
    }
}

// The stsd payload holds version and flags, an entry count that must be 1, and then the entry. The
// entry's size sits at byte 8 and its format code at byte 12.
bool TAudioMP4::readSoundTrack(TAtomTree& tree, TagFileReader& file, int trak) {
    hasSound = true;
    const int stsd = tree.find({"mdia", "minf", "stbl", "stsd"}, trak);
    const auto entry = tree.payload(file, stsd);
    // An entry count other than 1 is refused, and it also clears isMPEG4Audio.
    if (!entry || entry->size() < 8 || be32(ubytes(*entry) + 4) != 1) {
        isMPEG4Audio = false;
        return false;
    }
    const std::string& p = *entry;
    if (p.size() < 44) return false;
    const uint8_t* b = ubytes(p);
    // The four-character format code of the entry decides how the rest is read and is the default
    // codec name.
    sampleFormat = p.substr(12, 4);
    // Channels, sample size and the 16.16 fixed-point rate lie at 32, 34 and 40. The shift keeps
    // whole hertz, so 0xAC440000 gives 44100.
    channels = be16(b + 32);
    // A stored sample size of 0 is read as 16.
    bitsPerSample = be16(b + 34) == 0 ? 16 : be16(b + 34);
    sampleRate = be32(b + 40) >> 16;
    // Only decodeEsds sets isMPEG4Audio again, and only for object type indication 0x40.
    isMPEG4Audio = false;
    codecName = sampleFormat;
    // The AMR formats only rename the codec; the generic entry fields stand.
    if (sampleFormat == "samr") {
        codecName = "AMR";
    } else if (sampleFormat == "sawb") {
        codecName = "AMR-WB";
    } else if (sampleFormat == "alac") {
        // alac replaces the generic fields with its own values at 61, 65 and 76, and needs 80
        // bytes for them.
        if (p.size() < 80) return false;
        bitsPerSample = b[61];
        channels = b[65];
        sampleRate = be32(b + 76);
        codecName = "Apple Lossless";
    } else if (sampleFormat == "mp4a") {
        // The esds atom is found by searching for its name from byte 48 on, which also keeps name
        // − 4 from wrapping. Its size field is clamped to what the payload holds, and without an
        // esds the name stays the format code.
        const size_t name = p.find("esds", 48);
        if (name != std::string::npos) {
            const size_t start = name - 4;
            const size_t size = std::min<size_t>(be32(b + start), p.size() - start);
            codecName = "AAC from .mov";
            decodeEsds(std::string_view(p).substr(start, size));
        }
    }
    // Version 1 keeps a 64-bit duration at 24 and version 0 a 32-bit one at 16. Worked: 441000
    // divided by the entry's 44100 Hz gives 10 seconds.
    const auto mdhd = tree.payload(file, tree.find({"mdia", "mdhd"}, trak));
    if (mdhd && !mdhd->empty()) {
        const uint8_t* m = ubytes(*mdhd);
        uint64_t length = 0;
        if (m[0] == 1 && mdhd->size() >= 32)
            length = be64(m + 24);
        else if (m[0] != 1 && mdhd->size() >= 20)
            length = be32(m + 16);
        // A zero rate fails here instead of being divided by.
        if (sampleRate == 0) return false;
        duration_ = static_cast<double>(length) / sampleRate;
    }
    return sampleRate != 0;
}

// Walks from the ES descriptor (tag 3) to the decoder configuration (tag 4) and its specific info
// (tag 5), returning quietly at any other tag. Reads past the end throw out to readFromFile,
// except at the tag 5 byte, where a missing byte is caught.
void TAudioMP4::decodeEsds(std::string_view esds) {
    ByteCursor in(esds, 12);
    if (in.byte() != 3) return;  // ES descriptor
    // Descriptor lengths are read only to step past them; the cursor's own bound limits every
    // read.
    in.length();
    in.skip(2);  // stream id
    const uint32_t flags = in.byte();
    // Optional fields by flag: 0x80 and 0x20 each add 2 bytes, and 0x40 adds a length byte
    // followed by that many bytes.
    if (flags & 0x80) in.skip(2);
    if (flags & 0x40) in.skip(in.byte());
    if (flags & 0x20) in.skip(2);
    if (in.byte() != 4) return;  // decoder configuration
    in.length();
    const uint32_t indication = in.byte();
    in.skip(1 + 3 + 4 + 4);  // stream type, buffer size, maximum and average bitrate
    // Any other indication only renames the codec when the table knows it; the AudioSpecificConfig
    // is decoded only for 0x40.
    if (indication != 0x40) {
        bool known = false;
        std::string name = mp4ObjectTypeName(indication, known);
        if (known) codecName = name;
        return;
    }
    isMPEG4Audio = true;
    // A missing byte here counts as no config and does not fail the read.
    uint32_t tag = 0;
    try {
        tag = in.byte();
    } catch (const BitStreamError&) {
        tag = 0;
    }
    if (tag != 5) {
        codecName = "MPEG-4 (no GAConfig)";
        return;
    }
    // take throws when the stated length runs past the descriptor.
    const uint32_t length = in.length();
    decodeAudioSpecificConfig(in.take(length));
}

// Reads the fields in order: object type, frequency index, channel configuration, the GA-specific
// config, and finally a trailing extension. Each readBits throws past the end, and readFromFile
// catches that.
void TAudioMP4::decodeAudioSpecificConfig(std::string_view config) {
    TBitStream bits;
    bits.loadBytes(config);
    auto objectType = [&] {
        uint32_t type = bits.readBits(5);
        // Worked: 5 bits of 31 followed by 6 bits of 3 give type 35.
        if (type == 31) type = 32 + bits.readBits(6);
        return type;
    };
    auto rateOf = [&](uint32_t index) {
        return index == 15 ? bits.readBits(24) : sampleRateOf(index);
    };

    uint32_t type = objectType();
    // named is the type shown in codecName, and type is the one whose config follows; they differ
    // after explicit SBR, type 5.
    uint32_t named = type;
    uint32_t rate = rateOf(bits.readBits(4));
    const uint32_t channelConfig = bits.readBits(4);
    bool sbr = false;
    sampleRate = rate;
    // Channel configuration 1 is reported as 2 channels; 0 gives 0 until a program configuration
    // element sets the count.
    channels = static_cast<uint16_t>(channelConfig == 1 ? 2 : channelConfig);
    // Explicit SBR: the extension rate and the underlying object type follow, and the extension
    // rate becomes sampleRate.
    if (type == 5) {
        sbr = true;
        rate = rateOf(bits.readBits(4));
        sampleRate = rate;
        type = objectType();
    }
    codecName = mp4ProfileName(named);

    // Only these types have their GA config read; any other type, a rate of 0 or a configuration
    // above 7 stops here with the facts read so far.
    const bool decodable =
        type == 1 || type == 2 || type == 4 || type == 5 || type == 17 || type == 19 || type == 23;
    if (!decodable || rate == 0 || channelConfig > 7) return;
    // Every decodable type passes this test, since each is at most 5 or at least 17.
    if (type <= 7 || type >= 17) {
        bits.readBits(1);                         // frame length flag
        if (bits.readBits(1)) bits.readBits(14);  // core coder delay
        const bool extension = bits.readBits(1) != 0;
        // Worked: two front elements, the first with its bit set and the second without, plus one
        // LFE give 2 + 1 + 1 = 4 channels.
        if (channelConfig == 0) {
            // Program configuration element: the channels it declares.
            bits.readBits(4 + 2 + 4);
            const uint32_t front = bits.readBits(4), side = bits.readBits(4),
                           back = bits.readBits(4);
            const uint32_t lfe = bits.readBits(2), assoc = bits.readBits(3), cc = bits.readBits(4);
            if (bits.readBits(1)) bits.readBits(4);
            if (bits.readBits(1)) bits.readBits(4);
            if (bits.readBits(1)) bits.readBits(3);
            uint32_t count = 0;
            for (uint32_t i = 0; i < front + side + back; ++i) {
                count += bits.readBits(1) ? 2 : 1;
                bits.readBits(4);
            }
            count += lfe;
            bits.readBits(static_cast<int>(4 * lfe));
            for (uint32_t i = 0; i < assoc; ++i) bits.readBits(4);
            for (uint32_t i = 0; i < cc; ++i) bits.readBits(5);
            // The comment field starts on a byte boundary of the config, so the position is padded
            // first; at bit 45 this skips 3 bits.
            if (bits.bitPosition() % 8) bits.readBits(static_cast<int>(8 - bits.bitPosition() % 8));
            const uint32_t comment = bits.readBits(8);
            for (uint32_t i = 0; i < comment; ++i) bits.readBits(8);
            channels = static_cast<uint16_t>(count);
        }
        // With the extension flag set, object types above 16 carry 3 more bits, and then one final
        // bit always follows.
        if (extension && type > 16) bits.readBits(3);
        if (extension) bits.readBits(1);
        if (type >= 17) bits.readBits(2);  // error protection configuration
    }
    // Without explicit SBR, and with at least 16 bits left, an 11-bit value of 0x2B7 followed by a
    // 5-bit value of 5 introduces a flag. When that flag is set, the profile becomes type 5 and a
    // new rate index follows. Otherwise a rate of 24000 or less is doubled below, so 22050 becomes
    // 44100.
    if (type != 5 && named != 5 && bits.bitsLeft() >= 16 &&
        bits.peekBits(bits.bitPosition(), 11) == 0x2B7) {
        bits.readBits(11);
        if (bits.readBits(5) == 5) {
            sbr = bits.readBits(1) != 0;
            if (sbr) {
                named = 5;
                codecName = mp4ProfileName(named);
                sampleRate = rateOf(bits.readBits(4));
            }
        }
    }
    // Without SBR signalled, a low rate is taken as the core of implicit SBR.
    if (!sbr && sampleRate <= 24000) sampleRate *= 2;
}

// ---- Writing items -----------------------------------------------------------------

std::string mp4TextData(std::string_view utf8) {
    // A UTF-8 data atom payload: type 1, a zero locale word, then the text with no terminator.
    std::string data;
    appendBe32(data, 1);
    appendBe32(data, 0);
    data.append(utf8);
    return data;
}

// mp4DiscData's 14 bytes plus two zero bytes, 16 in all; the numbers sit at offsets 10 and 12,
// where addItem and itemText read them.
std::string mp4TrackData(uint16_t track, uint16_t total) {
    std::string data = mp4DiscData(track, total);
    appendBe16(data, 0);
    return data;
}

// A type word of 0, a locale of 0 and two zero bytes, then the disc number and the total,
// big-endian.
std::string mp4DiscData(uint16_t disc, uint16_t total) {
    std::string data;
    appendBe32(data, 0);
    appendBe32(data, 0);
    appendBe16(data, 0);
    appendBe16(data, disc);
    appendBe16(data, total);
    return data;
}

namespace {

// mean and name are full atoms: four zero bytes of version and flags come before the text, and
// itemListMap strips them again.
std::string fullAtomPayload(std::string_view rest) {
    return std::string(4, '\0') + std::string(rest);
}

// One data atom per payload, in order, inside the item atom, with mean and name first for freeform
// items; change.data must be set, since it is dereferenced.
std::string makeItem(const MP4ItemChange& change) {
    std::string data = makeAtom("data", *change.data);
    for (const auto& more : change.moreData) data += makeAtom("data", more);
    if (change.name != "----") return makeAtom(change.name, data);
    return makeAtom("----", makeAtom("mean", fullAtomPayload(kITunesMean)) +
                                makeAtom("name", fullAtomPayload(change.freeformName)) + data);
}

// The "name" of a freeform item, read from the movie bytes.
std::string freeformNameOf(const TAtomTree& tree, int item, std::string_view moov,
                           int64_t moovStart) {
    // Same child walk as itemListMap. The text starts 12 bytes in, after the 8-byte header and the
    // version and flags; only the first name child counts, and none gives empty text.
    const auto& atoms = tree.atoms();
    for (size_t i = static_cast<size_t>(item) + 1;
         i < atoms.size() && atoms[i].start < atoms[item].end(); ++i) {
        if (atoms[i].parent != item || atoms[i].name != "name" || atoms[i].size < 12) continue;
        return std::string(moov.substr(static_cast<size_t>(atoms[i].start - moovStart) + 12,
                                       static_cast<size_t>(atoms[i].size - 12)));
    }
    return {};
}

// Moves every chunk offset at or past `from` by `delta`; false when one would not fit.
bool moveChunkOffsets(const TAtomTree& tree, int moov, std::string& bytes, int64_t moovStart,
                      int64_t from, int64_t delta) {
    // Every atom inside moov is scanned, not only its direct children, for stco and co64 tables.
    // Each has 16 header bytes (atom header, version and flags, 32-bit count) and then 4- or
    // 8-byte offsets.
    const auto& atoms = tree.atoms();
    for (size_t i = static_cast<size_t>(moov) + 1;
         i < atoms.size() && atoms[i].start < atoms[moov].end(); ++i) {
        const bool wide = atoms[i].name == "co64";
        if (!wide && atoms[i].name != "stco") continue;
        const size_t at = static_cast<size_t>(atoms[i].start - moovStart);
        if (atoms[i].size < 16) return false;
        const uint64_t count = be32(ubytes(bytes) + at + 12);
        const size_t width = wide ? 8 : 4;
        // A count larger than the table's bytes can hold refuses the whole update.
        if (count > (atoms[i].size - 16) / width) return false;
        for (uint64_t n = 0; n < count; ++n) {
            const size_t field = at + 16 + static_cast<size_t>(n) * width;
            const int64_t value = wide ? static_cast<int64_t>(be64(ubytes(bytes) + field))
                                       : static_cast<int64_t>(be32(ubytes(bytes) + field));
            // Only offsets at or past from move. Worked, with moov growing by 200 bytes: a chunk
            // at 5000 after moov moves to 5200, while one at 40 before it stays.
            if (value < from) continue;
            const int64_t moved = value + delta;
            // A 32-bit table cannot take an offset above 0xFFFFFFFF, and a negative result cannot
            // be stored, so the update fails.
            if (moved < 0 || (!wide && moved > 0xFFFFFFFFll)) return false;
            if (wide)
                putBe64(bytes, field, static_cast<uint64_t>(moved));
            else
                putBe32(bytes, field, static_cast<uint32_t>(moved));
        }
    }
    return true;
}

// Grows the size field of an atom whose header lies at `at` in `bytes`.
bool growAtom(std::string& bytes, size_t at, const AtomInfo& atom, int64_t delta) {
    if (atom.storedSize == 0) return true;  // reaches to its parent's end either way
    // A stored size of 1 means the real size is 64 bits at offset 8. Otherwise the 32-bit field is
    // rewritten, and a result below 8 or above 32 bits fails.
    if (atom.storedSize == 1) {
        putBe64(bytes, at + 8, static_cast<uint64_t>(static_cast<int64_t>(atom.size) + delta));
        return true;
    }
    const int64_t size = static_cast<int64_t>(atom.size) + delta;
    if (size < 8 || size > 0xFFFFFFFFll) return false;
    putBe32(bytes, at, static_cast<uint32_t>(size));
    return true;
}

// A 25-byte handler payload: 8 zero bytes, then "mdir" and "appl", then 9 zero bytes.
std::string metaHandler() {
    std::string hdlr(8, '\0');
    hdlr += "mdirappl";
    hdlr += std::string(9, '\0');
    return makeAtom("hdlr", hdlr);
}

}  // namespace

// Every existing item that a change names is dropped, freeform items only when their name text
// matches too. Changes with data are appended, and changes without data only remove. It works on a
// copy of moov and returns false without writing for a damaged, fragmented or non-ftyp file, a
// moov over kPayloadLimit, or a size or offset that would not fit.
bool updateMP4Items(const std::string& fileName, const std::vector<MP4ItemChange>& changes) {
    TAtomTree tree;
    int64_t fileSize = 0;
    std::string moovBytes;
    int moov = -1;
    {
        TagFileReader file(fileName);
        if (!file.isOpen()) return false;
        fileSize = file.size();
        tree.walk(file);
        if (tree.damaged() || tree.atoms().empty() || tree.atoms().front().name != "ftyp" ||
            tree.fragmented())
            return false;
        moov = tree.find({"moov"});
        if (moov < 0 || tree.atoms()[moov].size > TAtomTree::kPayloadLimit) return false;
        if (!file.readExact(tree.atoms()[moov].start, static_cast<size_t>(tree.atoms()[moov].size),
                            moovBytes))
            return false;
    }
    const auto& atoms = tree.atoms();
    const AtomInfo moovAtom = atoms[moov];
    const int64_t base = moovAtom.start;
    // udta, meta and ilst are looked up only along this chain under moov.
    const int udta = tree.find({"udta"}, moov);
    const int meta = udta >= 0 ? tree.find({"meta"}, udta) : -1;
    const int ilst = meta >= 0 ? tree.find({"ilst"}, meta) : -1;

    // A change replaces by item name; for freeform items the text of the name atom must match as
    // well.
    auto replaced = [&](const std::string& name, const std::string& freeform) {
        return std::any_of(changes.begin(), changes.end(), [&](const MP4ItemChange& c) {
            return c.name == name && (name != "----" || c.freeformName == freeform);
        });
    };
    std::string items;
    // Surviving items keep their bytes and their order from the file, and new items follow them.
    if (ilst >= 0) {
        for (size_t i = static_cast<size_t>(ilst) + 1;
             i < atoms.size() && atoms[i].start < atoms[ilst].end(); ++i) {
            if (atoms[i].parent != ilst) continue;
            const std::string freeform =
                atoms[i].name == "----" ? freeformNameOf(tree, static_cast<int>(i), moovBytes, base)
                                        : "";
            if (replaced(atoms[i].name, freeform)) continue;
            items += moovBytes.substr(static_cast<size_t>(atoms[i].start - base),
                                      static_cast<size_t>(atoms[i].size));
        }
    }
    // Every change with data and a four-character name is appended, so two changes of one name
    // give two items.
    for (const auto& change : changes)
        if (change.data && change.name.size() == 4) items += makeItem(change);

    // What goes in, where, and which atoms around it grow.
    std::string insert = makeAtom("ilst", items);
    size_t from = 0, to = 0;
    std::vector<int> grown;
    // An existing ilst is replaced in place, and a meta without an ilst gets one at its end.
    // Otherwise a new meta goes at the end of udta, inside a new udta at the end of moov when
    // there is none. grown lists each existing ancestor whose size changes.
    if (ilst >= 0) {
        from = static_cast<size_t>(atoms[ilst].start - base);
        to = static_cast<size_t>(atoms[ilst].end() - base);
        grown = {meta, udta, moov};
    } else if (meta >= 0) {
        from = to = static_cast<size_t>(atoms[meta].end() - base);
        grown = {meta, udta, moov};
    } else {
        // A new meta is a full atom: 4 zero bytes of version and flags, then its handler, then the
        // item list.
        insert = makeAtom("meta", std::string(4, '\0') + metaHandler() + insert);
        if (udta >= 0) {
            from = to = static_cast<size_t>(atoms[udta].end() - base);
            grown = {udta, moov};
        } else {
            insert = makeAtom("udta", insert);
            from = to = moovBytes.size();
            grown = {moov};
        }
    }
    // Worked: an old ilst of 300 bytes replaced by 420 bytes gives a delta of 120. When items are
    // only removed, the delta is negative.
    const int64_t delta = static_cast<int64_t>(insert.size()) - static_cast<int64_t>(to - from);
    // Media data after the movie moves with it.
    if (!moveChunkOffsets(tree, moov, moovBytes, base, moovAtom.end(), delta)) return false;
    moovBytes.replace(from, to - from, insert);
    // The grown atoms are ancestors of the insertion point, so they start before from and keep
    // their offsets after the replace.
    for (int index : grown)
        if (!growAtom(moovBytes, static_cast<size_t>(atoms[index].start - base), atoms[index],
                      delta))
            return false;
    // The file is rebuilt from three parts: the bytes before moov, the new moov, and the bytes
    // after it.
    return rewriteFile(
        fileName, {FileRange{0, moovAtom.start}, moovBytes, FileRange{moovAtom.end(), fileSize}});
}

namespace {

// A change that sets an item to the given data payloads (one data atom each).
MP4ItemChange itemChange(std::string name, std::string freeform, std::vector<std::string> datas) {
    // With no payloads the change removes the item; otherwise the first payload goes in data and
    // the rest in moreData.
    MP4ItemChange change{std::move(name), std::move(freeform), std::nullopt};
    if (datas.empty()) return change;
    change.data = std::move(datas.front());
    change.moreData.assign(std::make_move_iterator(datas.begin() + 1),
                           std::make_move_iterator(datas.end()));
    return change;
}

std::vector<std::string> textDatas(const std::vector<std::string>& values) {
    std::vector<std::string> datas;
    for (const auto& value : values) datas.push_back(mp4TextData(value));
    return datas;
}

// A type 21 integer of the given width, most significant byte first: the value 120 with width 2
// gives the bytes 00 78.
std::string integerData(uint64_t value, int bytes) {
    std::string data;
    appendBe32(data, kIntegerData);
    appendBe32(data, 0);
    for (int i = bytes - 1; i >= 0; --i) data.push_back(static_cast<char>(value >> (8 * i)));
    return data;
}

// A whole number of at most `limit`; nothing for any other text.
std::optional<uint32_t> wholeNumber(std::string_view text, uint32_t limit) {
    // Leading signs and spaces fail here, and so do "3a", empty text and values above limit.
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || stop != end || value > limit) return std::nullopt;
    return value;
}

// The items of a map: each field in its own item where it has one, the rest as freeform
// items; number pairs, the compilation flag and the tempo as the numbers they are.
std::vector<MP4ItemChange> mapItemChanges(TagMap map) {
    // A "number/total" text the six values gave is a pair too.
    splitNumberPair(map, tagkey::kTrackNumber, tagkey::kTrackTotal);
    // The map is a copy, so these splits leave the caller's frame unchanged.
    splitNumberPair(map, tagkey::kDiscNumber, tagkey::kDiscTotal);
    std::vector<MP4ItemChange> changes;
    // Writes trkn or disk only when the number is 1 to 65535 and the total is empty or at most
    // 65535; an empty total is written as 0. When it fails, the loop below treats the keys like
    // any other.
    const auto numberPair = [&](std::string_view numberKey, std::string_view totalKey,
                                const char* item) {
        const auto number = wholeNumber(map.first(numberKey), 65535);
        const std::string totalText = map.first(totalKey);
        const auto total =
            totalText.empty() ? std::optional<uint32_t>(0) : wholeNumber(totalText, 65535);
        if (!number || *number == 0 || !total) return false;
        const auto n = static_cast<uint16_t>(*number), t = static_cast<uint16_t>(*total);
        changes.push_back(itemChange(
            item, "", {std::string(item) == "trkn" ? mp4TrackData(n, t) : mp4DiscData(n, t)}));
        return true;
    };
    const bool track = numberPair(tagkey::kTrackNumber, tagkey::kTrackTotal, "trkn");
    const bool disc = numberPair(tagkey::kDiscNumber, tagkey::kDiscTotal, "disk");
    for (const auto& entry : map.entries()) {
        const std::string_view key = entry.key;
        // Keys that describesFile accepts are never written.
        if (describesFile(key)) continue;
        if (track &&
            (sameTagKey(key, tagkey::kTrackNumber) || sameTagKey(key, tagkey::kTrackTotal)))
            continue;
        if (disc && (sameTagKey(key, tagkey::kDiscNumber) || sameTagKey(key, tagkey::kDiscTotal)))
            continue;
        // Each entry must hold at least one value, since front() is taken.
        const std::string& first = entry.values.front();
        // Only a compilation of exactly "0" or "1" becomes a one-byte integer; any other text goes
        // on to the rows below.
        if (sameTagKey(key, tagkey::kCompilation) && (first == "0" || first == "1")) {
            changes.push_back(itemChange("cpil", "", {integerData(first == "1", 1)}));
            continue;
        }
        // A tempo becomes a two-byte integer only as a single whole value up to 65535; "120.5" or
        // two values go on as text.
        if (const auto bpm = wholeNumber(first, 65535);
            sameTagKey(key, tagkey::kBPM) && bpm && entry.values.size() == 1) {
            changes.push_back(itemChange("tmpo", "", {integerData(*bpm, 2)}));
            continue;
        }
        // Keys with a kItemKeys row get that item, with one text data atom per value; any other
        // key becomes a freeform item named by freeFieldName.
        const auto row = std::find_if(kItemKeys.begin(), kItemKeys.end(),
                                      [&](const ItemKey& r) { return sameTagKey(r.key, key); });
        if (row != kItemKeys.end()) {
            changes.push_back(itemChange(std::string(row->item), "", textDatas(entry.values)));
        } else {
            changes.push_back(itemChange("----", freeFieldName(key, ' '), textDatas(entry.values)));
        }
    }
    // What the output had of the six values goes; a numeric genre would stand beside the
    // text one.
    for (const char* item : {"\251nam", "\251ART", "\251alb", "\251day", "\251gen", "trkn"}) {
        // Each of these items with no change yet gets a removing change, so an old value is either
        // replaced or gone.
        if (std::none_of(changes.begin(), changes.end(),
                         [&](const MP4ItemChange& c) { return c.name == item; }))
            changes.push_back({item, "", std::nullopt});
    }
    // Added even when no genre is set.
    changes.push_back({"gnre", "", std::nullopt});
    return changes;
}

// The six values as their items.
std::vector<MP4ItemChange> sixValueChanges(const TagFrame& tags, uint32_t track) {
    // An empty value removes the item instead of writing empty text.
    auto text = [](const char* name, const std::string& value) {
        MP4ItemChange change{name, "", std::nullopt};
        if (!value.empty()) change.data = mp4TextData(value);
        return change;
    };
    // Each of these items is replaced, or removed when its value is empty.
    std::vector<MP4ItemChange> changes = {text("\251nam", tags.title), text("\251ART", tags.artist),
                                          text("\251alb", tags.album), text("\251gen", tags.genre),
                                          text("\251day", tags.year)};
    // A numeric genre would stand beside the text one.
    changes.push_back({"gnre", "", std::nullopt});

    // "N" or "N/M"; another text falls back to the number the caller parsed.
    uint32_t number = 0, total = 0;
    // Worked: "3/12" gives 3 and 12, and "3" gives 3 with total 0. "3/x", "x" or "" give 0 and 0,
    // and then track is used when it is at most 65535.
    const std::string& t = tags.track;
    const char* end = t.data() + t.size();
    auto [stop, ec] = std::from_chars(t.data(), end, number);
    if (ec == std::errc() && stop != end && *stop == '/') {
        auto [stop2, ec2] = std::from_chars(stop + 1, end, total);
        if (ec2 != std::errc() || stop2 != end) number = total = 0;
    } else if (ec != std::errc() || stop != end) {
        number = total = 0;
    }
    // A zero or oversized result falls back to track alone; a track of 0 writes no data, so trkn
    // is removed.
    if (number == 0 || number > 65535 || total > 65535) {
        number = track <= 65535 ? track : 0;
        total = 0;
    }
    MP4ItemChange trkn{"trkn", "", std::nullopt};
    if (number > 0)
        trkn.data = mp4TrackData(static_cast<uint16_t>(number), static_cast<uint16_t>(total));
    changes.push_back(trkn);
    return changes;
}

}  // namespace

// A frame with its own field map goes through mapItemChanges after withSixValues merges the six
// values into it; otherwise only the six values are written. When there are pictures, they replace
// covr as one item with a data atom each, and with none covr is left as it is.
bool saveMP4Tags(const std::string& fileName, const TagFrame& tags, uint32_t track) {
    std::vector<MP4ItemChange> changes = tags.fields.empty()
                                             ? sixValueChanges(tags, track)
                                             : mapItemChanges(withSixValues(tags, tags.track));
    if (!tags.pictures.empty()) {
        MP4ItemChange covr{"covr", "", std::nullopt};
        for (const auto& picture : tags.pictures) {
            // A picture without a MIME type gets one from pictureMIME; any other type is written
            // as 0.
            const std::string mime =
                picture.mime.empty() ? pictureMIME(picture.data) : picture.mime;
            // Well-known type of the data atom: 13 JPEG, 14 PNG, 27 BMP, 0 unstated.
            const uint32_t type = mime == "image/jpeg"  ? 13
                                  : mime == "image/png" ? 14
                                  : mime == "image/bmp" ? 27
                                                        : 0;
            std::string data;
            appendBe32(data, type);
            appendBe32(data, 0);
            data += picture.data;
            if (!covr.data)
                covr.data = std::move(data);
            else
                covr.moreData.push_back(std::move(data));
        }
        changes.push_back(std::move(covr));
    }
    return updateMP4Items(fileName, changes);
}

void readMP4Pictures(const std::string& fileName, TPictureList& pictures) {
    TagFileReader file(fileName);
    if (!file.isOpen()) return;
    TAtomTree tree;
    tree.walk(file);
    // Only data children of the covr that tree.find returns are read, in file order.
    const int covr = tree.find({"moov", "udta", "meta", "ilst", "covr"});
    if (covr < 0) return;
    const auto& atoms = tree.atoms();
    for (size_t i = static_cast<size_t>(covr) + 1;
         i < atoms.size() && atoms[i].start < atoms[covr].end(); ++i) {
        // A data atom needs 16 bytes, its header plus the type and locale. admit sees only the
        // picture size, so a refused picture costs no payload read.
        if (atoms[i].parent != covr || atoms[i].name != "data" || atoms[i].size < 16) continue;
        // Type and locale take 8 bytes of the payload; the picture is the rest.
        if (!pictures.admit(atoms[i].size - 16)) continue;
        const auto payload = tree.payload(file, static_cast<int>(i));
        if (!payload || payload->size() < 8) continue;
        TPicture picture;
        picture.data = payload->substr(8);
        const uint32_t type = be32(ubytes(*payload)) & 0xFFFFFF;
        // 13, 14 and 27 give the same MIME types saveMP4Tags writes; any other type is sniffed
        // from the bytes.
        picture.mime = type == 13   ? "image/jpeg"
                       : type == 14 ? "image/png"
                       : type == 27 ? "image/bmp"
                                    : pictureMIME(picture.data);
        pictures.pictures.push_back(std::move(picture));
    }
}

// The six values come from the fixed-name items by getItemText index, so the track is itemText's
// "N/M" text; the whole item-list map is copied as well.
void getMP4Tags(const TAudioMP4& mp4, TagFrame& tags) {
    tags.title = mp4.tag.getItemText(1);
    tags.artist = mp4.tag.getItemText(2);
    tags.album = mp4.tag.getItemText(3);
    tags.track = mp4.tag.getItemText(0);
    tags.year = mp4.tag.getItemText(4);
    tags.genre = mp4.tag.getItemText(6);
    tags.fields = mp4.tag.tagMap;
}

}  // namespace sonomorph
