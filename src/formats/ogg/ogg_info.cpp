#include "formats/ogg/ogg_info.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/rounding.h"
#include "tags/bytes.h"
#include "tags/id3v2.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

// Header packets of any size are accepted up to this much (cover art lives in comments).
constexpr size_t kMaxHeaderBytes = 64 << 20;
// Bytes of each comment item that are looked at when reading.
constexpr size_t kCommentItemLimit = 250;
// How far from the end the last page is looked for.
constexpr int64_t kLastPageWindow = 50 * 241 + 10;

bool startsWith(std::string_view packet, std::string_view prefix, size_t at = 0) {
    return packet.size() >= at + prefix.size() && packet.substr(at, prefix.size()) == prefix;
}

OggStreamKind identify(std::string_view p) {
    if (p.size() >= 30 && p[0] == 1 && startsWith(p, "vorbis", 1)) return kOggVorbis;
    if (p.size() >= 19 && startsWith(p, "OpusHead")) return kOggOpus;
    if (p.size() >= 51 && p[0] == 0x7F && startsWith(p, "FLAC", 1)) return kOggFLAC;
    if (p.size() >= 80 && startsWith(p, "Speex   ")) return kOggSpeex;
    return kOggNone;
}

// Where the comment list starts inside the second packet; nullopt when it carries none.
std::optional<size_t> commentListStart(OggStreamKind kind, std::string_view p) {
    switch (kind) {
        case kOggVorbis:
            if (p.size() >= 7 && p[0] == 3 && startsWith(p, "vorbis", 1)) return 7;
            return std::nullopt;
        case kOggOpus:
            if (startsWith(p, "OpusTags")) return 8;
            return std::nullopt;
        case kOggSpeex:
            return 0;
        case kOggFLAC:
            // A FLAC metadata block: 4-byte header, then the comment block's data.
            if (!p.empty() && (p[0] & 0x7F) == 4) return 4;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The decimal number before any "/", 0 when it is not one or does not fit.
uint16_t trackNumber(std::string_view text) {
    text = text.substr(0, text.find('/'));
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return 0;
    return static_cast<uint16_t>(value);
}

constexpr std::array<std::string_view, 9> kCommentNames{"TITLE",       "ARTIST",    "ALBUM",
                                                        "TRACKNUMBER", "DATE",      "GENRE",
                                                        "COMMENT",     "PERFORMER", "DESCRIPTION"};

}  // namespace

OggFileInfo readOggFileInfo(const std::string& fileName, TagFileReader& file) {
    if (!file.isOpen()) throw OggFileError("cannot open " + fileName);
    OggFileInfo info;
    info.fileSize = file.size();
    TID3v2 id3v2;
    if (id3v2.readFromFile(fileName) && id3v2.exists) info.id3v2Size = id3v2.size;
    info.header = readOggPackets(file, info.id3v2Size, 2, kMaxHeaderBytes);
    const auto& packets = info.header.packets;
    if (info.header.pages.empty() || packets.empty()) return info;
    // The identification packet is the first one of the stream's first page.
    if (info.header.pages.front().offset != info.id3v2Size) return info;
    info.kind = identify(packets[0]);
    if (info.kind == kOggNone) return info;
    if (packets.size() >= 2) {
        if (const auto start = commentListStart(info.kind, packets[1])) {
            info.commentStart = *start;
            info.comments = parseVorbisComments(std::string_view(packets[1]).substr(*start));
        }
    }
    const uint32_t serial = info.header.pages.front().serial;
    info.samples = lastGranule(file, serial, kLastPageWindow).value_or(0);
    if (const auto last = lastCompletePage(file, kLastPageWindow))
        info.ended = (last->flags & kOggLast) != 0;
    // A file that ends in another stream than it starts with may be a chain of Vorbis
    // streams: they play one after another, so their lengths add up.
    if (info.kind == kOggVorbis && lastSerial(file, kLastPageWindow).value_or(serial) != serial) {
        const auto chained =
            chainedSamples(file, info.id3v2Size, std::string_view(packets[0]).substr(0, 7));
        if (chained) info.samples = *chained;
    }
    return info;
}

void TOggFields::clear() { *this = TOggFields{}; }

void TOggFields::takeSizes(const OggFileInfo& info) {
    fileSize = info.fileSize;
    id3v2Size = info.id3v2Size;
    samples = info.samples;
    ended = info.ended;
}

void TOggFields::takeComments(const OggFileInfo& info) {
    if (!info.comments) return;
    hasComments = true;
    vendor = trimControl(info.comments->vendor);
    std::array<std::string, kCommentNames.size()> values;
    tagMap = vorbisCommentMap(info.comments->items);
    for (const auto& whole : info.comments->items) {
        const std::string item = trimControl(std::string_view(whole).substr(0, kCommentItemLimit));
        std::string name;
        std::string_view value;
        if (!splitComment(item, name, value)) {
            if (vendor.empty()) vendor = item;
            continue;
        }
        const auto it = std::find(kCommentNames.begin(), kCommentNames.end(), name);
        if (it == kCommentNames.end()) continue;
        values[static_cast<size_t>(it - kCommentNames.begin())] = utf8Prefix(trimControl(value));
    }
    title = values[0];
    artist = values[1].empty() ? values[7] : values[1];
    album = values[2];
    track = trackNumber(values[3]);
    date = values[4];
    genre = values[5];
    comment = values[6].empty() ? values[8] : values[6];
}

void TOggVorbis::clear() { *this = TOggVorbis{}; }

bool TOggVorbis::readFromFile(const std::string& fileName) {
    clear();
    TagFileReader file(fileName);
    const OggFileInfo info = readOggFileInfo(fileName, file);
    if (info.kind == kOggNone) return false;
    const uint8_t* id = ubytes(info.header.packets[0]);
    streamKind = info.kind;
    switch (info.kind) {
        case kOggVorbis: {
            channels = id[11];
            sampleRate = static_cast<int32_t>(le32(id + 12));
            // The nominal rate is signed; 0 and negative values mean "not set".
            const auto nominal = static_cast<int32_t>(le32(id + 20));
            bitRateNominal = static_cast<uint16_t>(std::clamp(nominal / 1000, 0, 0xFFFF));
            formatName = "Vorbis";
            break;
        }
        case kOggOpus:
            channels = id[9];
            preSkip_ = static_cast<uint16_t>(id[10] | id[11] << 8);
            sampleRate = static_cast<int32_t>(le32(id + 12));
            bitRateNominal = 128;
            formatName = "Opus";
            break;
        case kOggFLAC: {
            const uint8_t* si = id + 17;  // STREAMINFO after the mapping header and "fLaC"
            sampleRate = static_cast<int32_t>(si[10] << 12 | si[11] << 4 | si[12] >> 4);
            channels = static_cast<uint8_t>(((si[12] >> 1) & 7) + 1);
            bitRateNominal = 128;
            formatName = "Flac";
            break;
        }
        case kOggSpeex:
            formatName = "Speex";
            break;
        default:
            break;
    }
    takeSizes(info);
    takeComments(info);
    return true;
}

double TOggVorbis::duration() const {
    if (streamKind == kOggOpus && samples > 0) {
        // Opus granule positions count 48 kHz samples, including the pre-skip.
        return samples > preSkip_ ? static_cast<double>(samples - preSkip_) / 48000.0 : 0.0;
    }
    if (samples > 0) return sampleRate > 0 ? static_cast<double>(samples) / sampleRate : 0.0;
    if (bitRateNominal == 0 || channels == 0) return 0.0;
    return static_cast<double>(fileSize - id3v2Size) / bitRateNominal / channels / 125.0 * 2.0;
}

int32_t TOggVorbis::bitRate() const {
    const double seconds = duration();
    if (seconds <= 0) return 0;
    return roundhalfeven(static_cast<double>(fileSize - id3v2Size) / seconds / 125.0);
}

namespace {

// Splits a lacing table and its body into pages of at most 255 lacing values, numbered on
// from `firstOld`; the last one takes over `lastOld`'s granule and end-of-stream flag.
std::vector<std::string> paginate(const std::vector<uint8_t>& lacing, std::string_view body,
                                  const OggPage& firstOld, const OggPage& lastOld) {
    std::vector<std::string> pages;
    size_t segment = 0;
    size_t at = 0;
    while (segment < lacing.size()) {
        const size_t count = std::min<size_t>(255, lacing.size() - segment);
        OggPage page;
        page.serial = firstOld.serial;
        page.sequence = firstOld.sequence + static_cast<uint32_t>(pages.size());
        page.lacing.assign(lacing.begin() + static_cast<std::ptrdiff_t>(segment),
                           lacing.begin() + static_cast<std::ptrdiff_t>(segment + count));
        page.flags = segment > 0 && lacing[segment - 1] == 255 ? kOggContinued : 0;
        const bool completes =
            std::any_of(page.lacing.begin(), page.lacing.end(), [](uint8_t v) { return v < 255; });
        const bool last = segment + count == lacing.size();
        page.granule = !completes ? ~uint64_t{0} : last ? lastOld.granule : 0;
        if (last) page.flags |= lastOld.flags & kOggLast;
        const auto size = static_cast<size_t>(page.bodySize());
        pages.push_back(buildOggPage(page, body.substr(at, size)));
        at += size;
        segment += count;
    }
    return pages;
}

}  // namespace

bool TOggVorbis::saveToFile(const std::string& fileName) {
    try {
        TagFileReader file(fileName);
        const OggFileInfo info = readOggFileInfo(fileName, file);
        const auto& pages = info.header.pages;
        const auto& packets = info.header.packets;
        if ((info.kind != kOggVorbis && info.kind != kOggOpus) || !info.comments ||
            packets.size() < 2)
            return false;
        // Another stream's pages among the headers would have to be woven back in.
        if (info.header.foreignPages || pages.size() < 2) return false;
        // The identification packet fills the first page alone, and the comment packet
        // begins the second.
        const auto& first = pages[0].lacing;
        if (first.empty() || first.back() == 255 ||
            std::count_if(first.begin(), first.end(), [](uint8_t v) { return v < 255; }) != 1)
            return false;
        if (pages[1].flags & kOggContinued) return false;

        // The new comment packet: identifier, the old vendor, our items, and whatever
        // followed the old list inside the packet (Vorbis's framing byte).
        const std::string& oldPacket = packets[1];
        std::vector<std::string> items;
        auto add = [&](std::string_view name, std::string_view value) {
            if (!value.empty()) items.push_back(std::string(name) + "=" + legacyToUtf8(value));
        };
        add("TITLE", trimControl(title));
        add("ARTIST", trimControl(artist));
        add("ALBUM", trimControl(album));
        add("TRACKNUMBER", track == 0 ? std::string() : std::to_string(track));
        add("DATE", date);
        add("GENRE", genre);
        add("COMMENT", trimControl(comment));
        // The map, when there is one, stands for every field.
        if (!tagMap.empty()) items = vorbisCommentItems(tagMap);
        for (const auto& picture : pictures)
            items.push_back("METADATA_BLOCK_PICTURE=" + base64Encode(buildFLACPicture(picture)));
        std::string packet = oldPacket.substr(0, info.commentStart);
        packet += buildVorbisComments(info.comments->vendor, items);
        packet += oldPacket.substr(info.commentStart + info.comments->end);

        // Segments that follow the comment packet on its last page travel with it. The
        // packet began the second page, so it ends at the first lacing value below 255,
        // which lies on the last page read.
        const OggPage& lastOld = pages.back();
        size_t before = 0;
        for (size_t p = 1; p + 1 < pages.size(); ++p)
            before += static_cast<size_t>(pages[p].bodySize());
        for (size_t p = 2; p < pages.size(); ++p)
            if (!(pages[p].flags & kOggContinued)) return false;
        const auto endIt = std::find_if(lastOld.lacing.begin(), lastOld.lacing.end(),
                                        [](uint8_t v) { return v < 255; });
        if (endIt == lastOld.lacing.end()) return false;
        const auto endSegment = static_cast<size_t>(endIt - lastOld.lacing.begin()) + 1;
        size_t endByte = 0;  // body offset in the last page just past the comment packet
        for (size_t i = 0; i < endSegment; ++i) endByte += lastOld.lacing[i];
        if (before + endByte != oldPacket.size()) return false;
        const std::vector<uint8_t> carriedLacing(
            lastOld.lacing.begin() + static_cast<std::ptrdiff_t>(endSegment), lastOld.lacing.end());
        // Audio finishing on a header page would need granules we cannot split.
        const bool carriedCompletes = std::any_of(carriedLacing.begin(), carriedLacing.end(),
                                                  [](uint8_t v) { return v < 255; });
        if (carriedCompletes && lastOld.granule != 0) return false;
        std::string carriedBody;
        if (!file.readExact(lastOld.bodyOffset() + static_cast<int64_t>(endByte),
                            static_cast<size_t>(lastOld.bodySize()) - endByte, carriedBody))
            return false;

        std::vector<uint8_t> lacing(packet.size() / 255, 255);
        lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
        lacing.insert(lacing.end(), carriedLacing.begin(), carriedLacing.end());
        const auto newPages = paginate(lacing, packet + carriedBody, pages[1], lastOld);
        const auto delta = static_cast<uint32_t>(newPages.size() - (pages.size() - 1));

        std::vector<FilePiece> pieces{FileRange{0, pages[1].offset}};
        pieces.insert(pieces.end(), newPages.begin(), newPages.end());
        int64_t pos = lastOld.offset + lastOld.size();
        // Later pages of the stream move by the number of pages gained or lost: only their
        // headers change, their bodies are copied.
        bool renumber = delta != 0 && !(lastOld.flags & kOggLast);
        while (renumber && pos < file.size()) {
            auto page = readOggPage(file, pos);
            if (!page) break;
            if (page->serial == pages[0].serial) {
                std::string body;
                if (!file.readExact(page->bodyOffset(), static_cast<size_t>(page->bodySize()),
                                    body))
                    return false;
                page->sequence += delta;
                pieces.emplace_back(oggPageHeader(*page, body));
                pieces.emplace_back(FileRange{page->bodyOffset(), page->offset + page->size()});
                renumber = !(page->flags & kOggLast);
            } else {
                pieces.emplace_back(FileRange{pos, pos + page->size()});
            }
            pos += page->size();
        }
        pieces.emplace_back(FileRange{pos, file.size()});
        return rewriteFile(fileName, pieces);
    } catch (const OggFileError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void getOggTags(const TOggFields& ogg, TagFrame& tags) {
    if (!ogg.hasComments) return;
    tags.title = ogg.title;
    tags.artist = ogg.artist;
    tags.album = ogg.album;
    tags.track = std::to_string(ogg.track);
    tags.year = ogg.date;
    tags.genre = ogg.genre;
    tags.fields = ogg.tagMap;
}

void readOggPictures(const std::string& fileName, TPictureList& pictures) {
    try {
        TagFileReader file(fileName);
        const OggFileInfo info = readOggFileInfo(fileName, file);
        if (!info.comments || info.header.packets.size() < 2) return;
        // The list again, its items whole this time.
        const auto list =
            parseVorbisComments(std::string_view(info.header.packets[1]).substr(info.commentStart));
        if (!list) return;
        std::string coverMIME;
        std::vector<std::string> covers;  // COVERART values, decoded
        for (const auto& item : list->items) {
            std::string name;
            std::string_view value;
            if (!splitComment(item, name, value)) continue;
            if (name == "COVERARTMIME") coverMIME = utf8Prefix(value);
            if (name != "METADATA_BLOCK_PICTURE" && name != "COVERART") continue;
            const auto bytes = base64Decode(value);
            if (!bytes) continue;
            if (name == "METADATA_BLOCK_PICTURE") {
                if (auto picture = parseFLACPicture(*bytes)) pictures.add(std::move(*picture));
            } else if (name == "COVERART") {
                covers.push_back(*bytes);
            }
        }
        for (auto& data : covers) {
            TPicture picture;
            picture.mime = coverMIME.empty() ? pictureMIME(data) : coverMIME;
            picture.data = std::move(data);
            pictures.add(std::move(picture));
        }
    } catch (const OggFileError&) {
    } catch (const std::bad_alloc&) {
    }
}

bool saveOggTags(const std::string& fileName, const TagFrame& tags, uint32_t trackNumber) {
    TOggVorbis ogg;
    ogg.pictures = tags.pictures;
    ogg.title = tags.title;
    ogg.artist = tags.artist;
    ogg.album = tags.album;
    ogg.track = trackNumber <= 0xFFFF ? static_cast<uint16_t>(trackNumber) : 0;
    ogg.date = tags.year;
    ogg.genre = tags.genre;
    if (!tags.fields.empty())
        ogg.tagMap = withSixValues(tags, trackNumber != 0 ? std::to_string(trackNumber) : "");
    return ogg.saveToFile(fileName);
}

}  // namespace sonomorph
