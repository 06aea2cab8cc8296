#include "formats/flac/flac_info.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>

#include "formats/channel_layout.h"
#include "platform/rounding.h"
#include "tags/bytes.h"
#include "tags/tag_file.h"
#include "tags/tag_text.h"
#include "tags/vorbis_comment.h"

namespace sonomorph {

namespace {

constexpr int kPadding = 1;
constexpr int kVorbisComment = 4;
constexpr int kPicture = 6;
constexpr int kLastKnownType = 6;
// How far past a damaged block the real end (the next block or the first audio frame)
// is looked for at least.
constexpr size_t kRepairWindow = size_t{1} << 20;
constexpr uint32_t kMaxBlockLength = 0xFFFFFF;
constexpr uint32_t kRewritePadding = 4096;
constexpr int64_t kMarkerAndStreamInfo = 42;

void appendBlockHeader(std::string& out, uint8_t typeAndLast, uint32_t length) {
    out.push_back(static_cast<char>(typeAndLast));
    appendBe24(out, length);
}

// Blocks a rewrite replaces: the spare paddings and comment blocks beside the ones used.
bool reclaimed(const TFLACfile::MetadataBlock& block) {
    return block.type() == kPadding || block.type() == kVorbisComment;
}

// CRC-8 (polynomial 0x07) of a frame header.
uint8_t crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// A whole audio frame header, its CRC checked, starts at p (n bytes available).
bool frameHeaderAt(const uint8_t* p, size_t n) {
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
    const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0F;
    const int channelCode = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3 || (p[3] & 1))
        return false;
    size_t at = 4;
    // The frame or sample number, coded like UTF-8 in 1 to 7 bytes.
    int more = 0;
    if (p[at] < 0x80) {
        more = 0;
    } else if ((p[at] & 0xE0) == 0xC0) {
        more = 1;
    } else if ((p[at] & 0xF0) == 0xE0) {
        more = 2;
    } else if ((p[at] & 0xF8) == 0xF0) {
        more = 3;
    } else if ((p[at] & 0xFC) == 0xF8) {
        more = 4;
    } else if ((p[at] & 0xFE) == 0xFC) {
        more = 5;
    } else if (p[at] == 0xFE) {
        more = 6;
    } else {
        return false;
    }
    ++at;
    for (int i = 0; i < more; ++i, ++at)
        if (at >= n || (p[at] & 0xC0) != 0x80) return false;
    at += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    at += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    return at < n && crc8(p, at) == p[at];
}

// Length of a PICTURE block's content, from its own length fields.
std::optional<size_t> pictureLength(std::string_view data) {
    size_t length = 0;
    if (!parseFLACPicture(data, &length)) return std::nullopt;
    return length;
}

}  // namespace

bool TFLACfile::continuesAt(TagFileReader& file, int64_t pos, bool last) const {
    if (pos < 0 || pos > fileSize) return false;
    if (last) {
        const std::string head = file.read(pos, 16);
        return frameHeaderAt(ubytes(head), head.size());
    }
    std::string header;
    if (!file.readExact(pos, 4, header)) return false;
    const int type = header[0] & 0x7F;
    return type >= 1 && type <= kLastKnownType && be24(ubytes(header) + 1) <= fileSize - pos - 4;
}

// The bytes the repairs of one file look through. A metadata area damaged block after
// block (zeroed, say: every four bytes a block whose end does not fit) is read and
// searched for its first audio frame once, not once per block.
struct TFLACfile::RepairArea {
    explicit RepairArea(TagFileReader& reader) : file(reader) {}

    // The bytes from `pos` on: at least kRepairWindow of them unless the file ends sooner.
    std::string_view from(int64_t pos) {
        const int64_t end = start + static_cast<int64_t>(bytes.size());
        const bool fileEnds = end >= file.size();
        if (start < 0 || pos < start || pos > end ||
            (!fileEnds && end - pos < static_cast<int64_t>(kRepairWindow))) {
            start = pos;
            bytes = file.read(pos, 2 * kRepairWindow);
            scannedFrom = -1;
        }
        return std::string_view(bytes).substr(static_cast<size_t>(pos - start));
    }

    // Where the first audio frame header at or after `pos` starts in from(pos).
    std::optional<int64_t> firstFrame(int64_t pos) {
        const std::string_view view = from(pos);
        const size_t begin = static_cast<size_t>(pos - start);
        // An earlier search from before `pos` that ended at or after it answers for it.
        const bool known = scannedFrom >= 0 && pos >= scannedFrom &&
                           (frameAt == std::string::npos || frameAt >= begin);
        if (!known) {
            scannedFrom = pos;
            frameAt = std::string::npos;
            for (size_t at = 0; (at = view.find('\xFF', at)) != std::string::npos; ++at) {
                if (frameHeaderAt(ubytes(view) + at, view.size() - at)) {
                    frameAt = begin + at;
                    break;
                }
            }
        }
        if (frameAt == std::string::npos) return std::nullopt;
        return start + static_cast<int64_t>(frameAt);
    }

    TagFileReader& file;
    int64_t start = -1;
    std::string bytes;
    int64_t scannedFrom = -1;            // where the remembered search began
    size_t frameAt = std::string::npos;  // its frame's index in bytes; npos: none to the end
};

std::optional<int64_t> TFLACfile::repairedEnd(RepairArea& area, int type, int64_t dataPos,
                                              int64_t statedEnd, bool& last) const {
    TagFileReader& file = area.file;
    const std::string_view window = area.from(dataPos);
    // The block's own content says where it ends.
    std::optional<size_t> length;
    if (type == kVorbisComment) {
        if (const auto list = parseVorbisComments(window)) length = list->end;
    } else if (type == kPicture) {
        length = pictureLength(window);
    } else if (type == kPadding) {
        length = window.find_first_not_of('\0');
        if (*length == std::string::npos) length.reset();
    }
    if (length) {
        const int64_t end = dataPos + static_cast<int64_t>(*length);
        // The content confirms the stated length: what follows is not this block's fault.
        if (end == statedEnd) return std::nullopt;
        if (continuesAt(file, end, last)) return end;
        if (continuesAt(file, end, true)) {
            last = true;
            return end;
        }
    }
    // Else the first audio frame after the block's start ends the metadata.
    const auto frame = area.firstFrame(dataPos);
    if (frame) last = true;
    return frame;
}

void TFLACfile::clear(bool info, bool tags) {
    if (info) {
        header.clear();
        id3v2.clear();
        channels = 0;
        sampleRate = 0;
        bitsPerSample = 0;
        samples = 0;
        fileSize = 0;
        id3v2Size = 0;
        audioOffset = 0;
        bitRate = 0;
        fileName.clear();
        vendor.clear();
        hasTags = false;
        commentIndex = 0;
        commentPos = 0;
        commentSize = 0;
        paddingIndex = 0;
        paddingSize = 0;
        paddingLast = false;
        extraPadding = false;
        extraComments = false;
        channelMaskText.clear();
        otherBlocks.clear();
        repaired = false;
        structureOk_ = false;
    }
    if (tags) {
        for (auto& field : fields) field.clear();
        extraFields.clear();
        tagMap.clear();
        pictures.clear();
    }
}

size_t TFLACfile::fieldIndex(std::string_view name) {
    const auto it = std::find(kCommentNames.begin(), kCommentNames.end(), name);
    if (it == kCommentNames.end())
        throw std::out_of_range("no FLAC comment field " + std::string(name));
    return static_cast<size_t>(it - kCommentNames.begin());
}

std::string& TFLACfile::field(std::string_view name) { return fields[fieldIndex(name)]; }

const std::string& TFLACfile::field(std::string_view name) const {
    return fields[fieldIndex(name)];
}

bool TFLACfile::readFromFile(const std::string& fileName) {
    clear(false, true);
    return getInfo(fileName, true);
}

uint32_t TFLACfile::channelMask() const {
    const std::string& t = channelMaskText;
    if (t.size() < 3 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) return 0;
    uint64_t mask = 0;
    for (size_t i = 2; i < t.size(); ++i) {
        const char c = t[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0 || mask > 0xFFFFFFF) return 0;
        mask = mask << 4 | static_cast<uint64_t>(digit);
    }
    return namedChannelMask(mask, channels);
}

bool TFLACfile::isValid() const {
    return structureOk_ && header.compare(0, 4, "fLaC") == 0 && channels > 0 && sampleRate > 0 &&
           bitsPerSample > 0 && samples > 0;
}

double TFLACfile::duration() const {
    return isValid() ? static_cast<double>(samples) / sampleRate : 0.0;
}

double TFLACfile::ratio() const {
    if (!isValid()) return 0.0;
    const double pcmBytes = static_cast<double>(samples) * channels * bitsPerSample / 8.0;
    return static_cast<double>(fileSize) / pcmBytes * 100.0;
}

void TFLACfile::readComments(std::string_view data, bool readTags) {
    const auto list = parseVorbisComments(data);
    if (!list) return;
    if (commentIndex != 0 && !extraComments) {
        vendor = list->vendor;
        hasTags = !list->items.empty();
    }
    for (const auto& item : list->items) {
        std::string name;
        std::string_view raw;
        if (splitComment(item, name, raw) && name == kFLACChannelMaskName)
            channelMaskText = std::string(raw);
    }
    if (!readTags) return;
    // A second comment block adds to the first.
    const TagMap comments = vorbisCommentMap(list->items);
    for (const auto& entry : comments.entries())
        for (const auto& value : entry.values) tagMap.add(entry.key, value);
    for (const auto& item : list->items) {
        std::string name;
        std::string_view raw;
        if (!splitComment(item, name, raw)) continue;
        std::string value = utf8Prefix(raw);
        const auto it = std::find(kCommentNames.begin(), kCommentNames.end(), name);
        if (it != kCommentNames.end()) {
            auto& field = fields[static_cast<size_t>(it - kCommentNames.begin())];
            if (field.empty()) {
                field = std::move(value);
                continue;
            }
        }
        extraFields.emplace_back(std::move(name), std::move(value));
    }
}

bool TFLACfile::getInfo(const std::string& fileName, bool readTags) {
    clear(true, false);
    try {
        TagFileReader file(fileName);
        if (!file.isOpen()) return false;
        if (id3v2.readFrom(file) && id3v2.exists) id3v2Size = id3v2.size;
        fileSize = file.size();
        this->fileName = fileName;
        if (!file.readExact(id3v2Size, kMarkerAndStreamInfo, header)) return false;
        const uint8_t* h = ubytes(header);
        // The first block must be the 34-byte STREAMINFO.
        if (header.compare(0, 4, "fLaC") != 0 || (h[4] & 0x7F) != 0 || be24(h + 5) != 34)
            return false;
        const uint8_t* si = h + 8;
        sampleRate = static_cast<int32_t>(si[10] << 12 | si[11] << 4 | si[12] >> 4);
        channels = static_cast<uint8_t>(((si[12] >> 1) & 7) + 1);
        bitsPerSample = static_cast<uint8_t>(((si[12] & 1) << 4 | si[13] >> 4) + 1);
        samples = uint64_t(si[13] & 0x0F) << 32 | uint64_t(si[14]) << 24 | uint64_t(si[15]) << 16 |
                  uint64_t(si[16]) << 8 | si[17];

        RepairArea area(file);
        int64_t pos = id3v2Size + kMarkerAndStreamInfo;
        bool last = h[4] & 0x80;
        if (!continuesAt(file, pos, last)) {
            // What follows STREAMINFO is damaged; without a better guess the stated
            // layout stands.
            bool repairedLast = last;
            if (const auto end = repairedEnd(area, -1, pos, -1, repairedLast)) {
                repaired = *end != pos || repairedLast != last;
                pos = *end;
                last = repairedLast;
            }
        }
        for (int32_t index = 1; !last; ++index) {
            MetadataBlock block;
            if (!file.readExact(pos, 4, block.header)) return false;
            uint32_t length = be24(ubytes(block.header) + 1);
            const int type = block.type();
            last = block.header[0] & 0x80;
            if (type > kLastKnownType) {
                samples = 0;  // not a block this format knows: the file is not usable
                return false;
            }
            const int64_t dataPos = pos + 4;
            // A wrong length (taggers have written them) hides the next block or the
            // audio; the block's content or the first frame then says where it ends.
            const bool fits = length <= file.size() - dataPos;
            if (!fits || !continuesAt(file, dataPos + length, last)) {
                bool repairedLast = last;
                const auto end = repairedEnd(area, type, dataPos, dataPos + length, repairedLast);
                if (!end && !fits) return false;  // runs past the file
                if (end && (*end != dataPos + length || repairedLast != last)) {
                    repaired = true;
                    last = repairedLast;
                    length =
                        static_cast<uint32_t>(std::min<int64_t>(*end - dataPos, kMaxBlockLength));
                    block.header[0] = static_cast<char>(type | (last ? 0x80 : 0));
                    putBe24(block.header, 1, length);
                }
            }
            if (type == kPadding && paddingIndex == 0) {
                paddingIndex = index;
                paddingSize = length;
                paddingLast = last;
            } else {
                if (!file.readExact(dataPos, length, block.data)) return false;
                if (type == kVorbisComment) {
                    if (commentIndex == 0) {
                        commentIndex = index;
                        commentPos = dataPos;
                        commentSize = length;
                    } else {
                        extraComments = true;
                    }
                    readComments(block.data, readTags);
                }
                if (type == kPadding) extraPadding = true;
                if (!(type == kVorbisComment && commentIndex == index))
                    otherBlocks.push_back(std::move(block));
            }
            pos = dataPos + length;
        }
        structureOk_ = true;
        audioOffset = pos;
        if (!isValid()) return false;
        bitRate =
            roundhalfeven(static_cast<double>(fileSize - audioOffset) / 1000.0 * 8.0 / duration());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool TFLACfile::saveToFile(const std::string& fileName, bool basic) {
    // A file whose block lengths had to be mended is read, never written: the mending
    // is a guess that a write would make permanent.
    if (!getInfo(fileName, false) || repaired) return false;
    std::vector<std::string> items;
    // The map, when there is one, stands for every field.
    const size_t names = !tagMap.empty() ? 0 : basic ? kBasicNames : kCommentNames.size();
    if (!tagMap.empty()) items = vorbisCommentItems(tagMap);
    for (size_t i = 0; i < names; ++i)
        if (!fields[i].empty())
            items.push_back(std::string(kCommentNames[i]) + "=" + legacyToUtf8(fields[i]));
    if (!basic && tagMap.empty()) {
        for (const auto& [name, value] : extraFields)
            if (!trimControl(name).empty()) items.push_back(name + "=" + legacyToUtf8(value));
    }
    // The file's own speakers stay; a source's, carried as a tag, would misname them.
    std::erase_if(items, [](const std::string& item) {
        std::string name;
        std::string_view value;
        return splitComment(item, name, value) && name == kFLACChannelMaskName;
    });
    if (!channelMaskText.empty())
        items.push_back(std::string(kFLACChannelMaskName) + "=" + channelMaskText);
    if (vendor.empty()) vendor = kDefaultVendor;
    const auto comments = buildVorbisComments(vendor, items);
    const bool written = writeMetadata(fileName, comments);
    hasTags = written && !items.empty();
    return written;
}

bool TFLACfile::writeMetadata(const std::string& fileName, const std::string& comments) {
    if (comments.size() > kMaxBlockLength) return false;
    const auto n = static_cast<int64_t>(comments.size());
    const int64_t s = commentSize;
    const int64_t p = paddingSize;
    const bool roomInPadding = commentIndex > 0 && paddingIndex > 0 && n - s < p;

    // Only the comment block and the padding right after it change.
    if (roomInPadding && pictures.empty() && paddingIndex == commentIndex + 1 && !extraPadding &&
        !extraComments) {
        const int64_t newPadding = p + s - n;
        std::string patch;
        appendBlockHeader(patch, kVorbisComment, static_cast<uint32_t>(n));
        patch += comments;
        appendBlockHeader(patch, static_cast<uint8_t>(kPadding | (paddingLast ? 0x80 : 0)),
                          static_cast<uint32_t>(newPadding));
        if (newPadding != p) patch.append(static_cast<size_t>(newPadding), '\0');
        return patchFile(fileName, commentPos - 4, patch);
    }

    std::string kept;   // the blocks that stay, in their order, none marked last
    int64_t spare = 0;  // bytes of the paddings and comment blocks given up
    for (const auto& block : otherBlocks) {
        if (reclaimed(block) || (!pictures.empty() && block.type() == kPicture)) {
            spare += 4 + static_cast<int64_t>(block.data.size());
            continue;
        }
        kept.push_back(static_cast<char>(block.type()));
        kept.append(block.header, 1, 3);
        kept += block.data;
    }
    int64_t pictureBytes = 0;  // the new PICTURE blocks
    for (const auto& picture : pictures) {
        const std::string data = buildFLACPicture(picture);
        if (data.size() > kMaxBlockLength) return false;
        appendBlockHeader(kept, kPicture, static_cast<uint32_t>(data.size()));
        kept += data;
        pictureBytes += 4 + static_cast<int64_t>(data.size());
    }
    auto tail = [&](uint32_t padding) {
        std::string out;
        appendBlockHeader(out, kVorbisComment, static_cast<uint32_t>(n));
        out += comments;
        appendBlockHeader(out, kPadding | 0x80, padding);
        out.append(padding, '\0');
        return out;
    };

    // Every block after STREAMINFO is laid out anew within the old metadata space.
    const int64_t metadataStart = id3v2Size + kMarkerAndStreamInfo;
    const int64_t newPadding = p + s + spare - n - pictureBytes;
    if (roomInPadding && newPadding >= 0 && newPadding <= kMaxBlockLength) {
        const std::string patch = kept + tail(static_cast<uint32_t>(newPadding));
        if (metadataStart + static_cast<int64_t>(patch.size()) == audioOffset)
            return patchFile(fileName, metadataStart, patch);
    }

    // Otherwise the file is rewritten with fresh padding behind the comments; an ID3v2
    // tag in front stays.
    std::string streamHeader = header;
    streamHeader[4] = static_cast<char>(streamHeader[4] & 0x7F);
    return rewriteFile(fileName,
                       {FileRange{0, id3v2Size}, streamHeader + kept + tail(kRewritePadding),
                        FileRange{audioOffset, fileSize}});
}

void getFLACTags(const TFLACfile& flac, TagFrame& tags) {
    if (flac.commentIndex == 0) return;
    tags.title = flac.field("TITLE");
    tags.artist = flac.field("ARTIST");
    tags.album = flac.field("ALBUM");
    tags.track = flac.field("TRACKNUMBER");
    tags.year = flac.field("DATE");
    tags.genre = flac.field("GENRE");
    tags.fields = flac.tagMap;
}

void getFLACPictures(const TFLACfile& flac, TPictureList& pictures) {
    for (const auto& block : flac.otherBlocks) {
        if (block.type() != kPicture) continue;
        if (auto picture = parseFLACPicture(block.data)) pictures.add(std::move(*picture));
    }
}

bool fitsFLACBlock(const TPicture& picture) {
    return buildFLACPicture(picture).size() <= kMaxBlockLength;
}

bool saveFLACTags(const std::string& fileName, const TagFrame& tags, uint32_t) {
    TFLACfile flac;
    flac.pictures = tags.pictures;
    flac.field("TITLE") = tags.title;
    flac.field("ARTIST") = tags.artist;
    flac.field("ALBUM") = tags.album;
    flac.field("TRACKNUMBER") = tags.track;
    flac.field("DATE") = tags.year;
    flac.field("GENRE") = tags.genre;
    if (!tags.fields.empty()) flac.tagMap = withSixValues(tags, tags.track);
    return flac.saveToFile(fileName, false);
}

}  // namespace sonomorph
