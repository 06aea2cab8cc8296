/*
 * Reads, checks and writes Ogg pages and gathers the packets of one logical stream. readOggPage
 * parses a page header and its lacing table, and readOggPackets calls it page after page, joining
 * lacing segments into packets. buildOggPage lays out a page and fills its checksum through
 * oggCrc. lastGranule scans the file's tail backwards for a stream's last granule position.
 */
#include "tags/oggstream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sonomorph {

namespace {

// Lookup table for the Ogg page checksum: polynomial 0x04C11DB7, shifted most significant bit
// first with no bit reflection, one entry per leading byte.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

bool parseHeader(const uint8_t* h, OggPage& page) {
    // Capture pattern, then stream structure version 0. Flags sit at byte 5, the 64-bit granule at
    // 6, serial at 14 and page sequence at 18, all little-endian.
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return false;
    page.flags = h[5];
    page.granule = le64(h + 6);
    page.serial = le32(h + 14);
    page.sequence = le32(h + 18);
    return true;
}

}  // namespace

int64_t OggPage::bodySize() const {
    int64_t total = 0;
    // The body length is the sum of the lacing values, each 0 to 255.
    for (uint8_t v : lacing) total += v;
    return total;
}

std::optional<OggPage> readOggPage(const InputFile& file, int64_t pos) {
    uint8_t header[kOggHeaderSize];
    if (!file.readExact(pos, header, sizeof header)) return std::nullopt;
    OggPage page;
    page.offset = pos;
    if (!parseHeader(header, page)) return std::nullopt;
    // Byte 26 gives how many lacing values follow the fixed header.
    page.lacing.resize(header[26]);
    if (!file.readExact(pos + kOggHeaderSize, page.lacing.data(), page.lacing.size()))
        return std::nullopt;
    // A page whose stated length reaches past the end of the file is rejected.
    if (page.size() > file.size() - pos) return std::nullopt;
    return page;
}

uint32_t oggCrc(std::span<const uint8_t> bytes, uint32_t crc) {
    for (uint8_t b : bytes) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

std::vector<uint8_t> buildOggPage(const OggPage& page, std::span<const uint8_t> body) {
    std::vector<uint8_t> out(kOggHeaderSize + page.lacing.size() + body.size());
    std::memcpy(out.data(), "OggS", 4);
    out[4] = 0;
    out[5] = page.flags;
    putLe32(&out[6], static_cast<uint32_t>(page.granule));
    putLe32(&out[10], static_cast<uint32_t>(page.granule >> 32));
    putLe32(&out[14], page.serial);
    putLe32(&out[18], page.sequence);
    // The checksum field must be zero while the checksum is taken over the whole page; afterwards
    // it is overwritten in place.
    putLe32(&out[22], 0);
    out[26] = static_cast<uint8_t>(page.lacing.size());
    const auto lacingEnd = std::copy(page.lacing.begin(), page.lacing.end(), out.begin() + kOggHeaderSize);
    std::copy(body.begin(), body.end(), lacingEnd);
    putLe32(&out[22], oggCrc(out));
    return out;
}

OggPackets readOggPackets(const InputFile& file, int64_t pos, size_t count, size_t maxBytes) {
    OggPackets result;
    std::vector<uint8_t> partial;
    bool inPacket = false;
    size_t total = 0;
    std::optional<uint32_t> serial;
    while (result.packets.size() < count) {
        auto page = readOggPage(file, pos);
        if (!page) break;
        pos += page->size();
        if (!serial) serial = page->serial;
        // Pages whose serial differs from the first page's are skipped and flagged in
        // foreignPages.
        if (page->serial != *serial) {
            result.foreignPages = true;
            continue;
        }
        std::vector<uint8_t> body(static_cast<size_t>(page->bodySize()));
        if (!file.readExact(page->bodyOffset(), body.data(), body.size())) break;
        const bool continued = page->flags & kOggContinued;
        // A page not marked as continued means the open packet never got its end, so its bytes are
        // dropped.
        if (inPacket && !continued) {  // the packet was cut off: drop what we had
            partial.clear();
            inPacket = false;
        }
        size_t at = 0;
        bool skipping = continued && !inPacket;  // the tail of a packet we never saw begin
        for (uint8_t value : page->lacing) {
            if (!skipping) {
                total += value;
                // Once maxBytes is passed, the packets gathered so far are returned and the
                // partial one is discarded.
                if (total > maxBytes) return result;
                partial.insert(partial.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                               body.begin() + static_cast<std::ptrdiff_t>(at + value));
                inPacket = true;
            }
            at += value;
            // A lacing value below 255 ends a packet: values 255, 255, 10 make one packet of 520
            // bytes. A 255 as a page's last value carries the packet on to the next page.
            if (value < 255) {
                if (!skipping && result.packets.size() < count)
                    result.packets.push_back(std::move(partial));
                partial.clear();
                inPacket = false;
                skipping = false;
            }
        }
        result.pages.push_back(std::move(*page));
    }
    return result;
}

std::optional<uint64_t> lastGranule(const InputFile& file, uint32_t serial, int64_t window) {
    const int64_t start = std::max<int64_t>(0, file.size() - window);
    const auto tail = file.read(start, static_cast<size_t>(file.size() - start));
    if (tail.size() < kOggHeaderSize) return std::nullopt;
    // Steps backwards from the last offset where a full header fits, so the first match is the
    // latest page of the stream in the window.
    for (size_t i = tail.size() - kOggHeaderSize + 1; i-- > 0;) {
        OggPage page;
        if (tail[i] != 'O' || !parseHeader(&tail[i], page)) continue;
        // A granule of all ones marks a page on which no packet ends, so such pages are passed
        // over.
        if (page.serial != serial || page.granule == ~uint64_t{0}) continue;
        return page.granule;
    }
    return std::nullopt;
}

}  // namespace sonomorph
