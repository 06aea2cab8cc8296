/*
 * Reads, checks and writes Ogg pages. readOggPage parses one page header and its lacing table, and
 * readOggPackets joins the page bodies of the first stream into whole packets. oggPageHeader
 * rebuilds a header with its CRC. The tail scans walk headers backwards from the end of the file,
 * and chainedSamples walks forward adding up the lengths of chained streams.
 */
#include "formats/ogg/ogg_pages.h"

#include <algorithm>
#include <array>

#include "tags/bytes.h"

namespace sonomorph {

namespace {

// CRC table for polynomial 0x04C11DB7, not bit-reflected, as Ogg uses: entry i is the remainder of
// byte i placed in the top eight bits.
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

bool parseHeader(std::string_view h, OggPage& page) {
    // Accepts only the capture pattern with structure version 0; every caller passes at least a
    // full fixed header.
    if (h.substr(0, 4) != "OggS" || h[4] != 0) return false;
    const uint8_t* p = ubytes(h);
    page.flags = p[5];
    page.granule = le64(p + 6);
    page.serial = le32(p + 14);
    page.sequence = le32(p + 18);
    return true;
}

}  // namespace

// Sum of the lacing values, e.g. {255, 255, 10} gives 520.
int64_t OggPage::bodySize() const {
    int64_t total = 0;
    for (uint8_t v : lacing) total += v;
    return total;
}

// Byte 26 gives the count of lacing values that follow. Returns nullopt when a read falls short,
// the pattern is wrong, or the page claims more bytes than remain from pos.
std::optional<OggPage> readOggPage(TagFileReader& file, int64_t pos) {
    std::string header;
    if (!file.readExact(pos, kOggHeaderSize, header)) return std::nullopt;
    OggPage page;
    page.offset = pos;
    if (!parseHeader(header, page)) return std::nullopt;
    std::string lacing;
    if (!file.readExact(pos + kOggHeaderSize, static_cast<uint8_t>(header[26]), lacing))
        return std::nullopt;
    page.lacing.assign(lacing.begin(), lacing.end());
    if (page.size() > file.size() - pos) return std::nullopt;
    return page;
}

// MSB-first table update; passing the running crc back in lets a header and its body be summed in
// two calls.
uint32_t oggCrc(std::string_view bytes, uint32_t crc) {
    for (char c : bytes)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ static_cast<uint8_t>(c)) & 0xFF];
    return crc;
}

std::string oggPageHeader(const OggPage& page, std::string_view body) {
    std::string out(kOggHeaderSize, '\0');
    out.replace(0, 4, "OggS");
    out[5] = static_cast<char>(page.flags);
    putLe32(out, 6, static_cast<uint32_t>(page.granule));
    putLe32(out, 10, static_cast<uint32_t>(page.granule >> 32));
    putLe32(out, 14, page.serial);
    putLe32(out, 18, page.sequence);
    out[26] = static_cast<char>(page.lacing.size());
    out.append(page.lacing.begin(), page.lacing.end());
    // The checksum field is still zero when the CRC runs over the header and then the body, as Ogg
    // requires, and it is written last.
    putLe32(out, 22, oggCrc(body, oggCrc(out)));
    return out;
}

std::string buildOggPage(const OggPage& page, std::string_view body) {
    std::string out = oggPageHeader(page, body);
    out += body;
    return out;
}

// Stops when count packets are complete, when a page cannot be read, or when the gathered bytes
// exceed maxBytes, keeping the packets already closed.
OggPackets readOggPackets(TagFileReader& file, int64_t pos, size_t count, size_t maxBytes) {
    OggPackets result;
    std::string partial;
    bool inPacket = false;
    size_t total = 0;
    std::optional<uint32_t> serial;
    while (result.packets.size() < count) {
        auto page = readOggPage(file, pos);
        if (!page) break;
        pos += page->size();
        if (!serial) serial = page->serial;
        // Pages of other streams are skipped but flagged.
        if (page->serial != *serial) {
            result.foreignPages = true;
            continue;
        }
        std::string body;
        if (!file.readExact(page->bodyOffset(), static_cast<size_t>(page->bodySize()), body)) break;
        const bool continued = page->flags & kOggContinued;
        if (inPacket && !continued) {  // the packet was cut off: drop what we had
            partial.clear();
            inPacket = false;
        }
        size_t at = 0;
        bool skipping = continued && !inPacket;  // the tail of a packet we never saw begin
        for (uint8_t value : page->lacing) {
            if (!skipping) {
                total += value;
                if (total > maxBytes) return result;
                partial.append(body, at, value);
                inPacket = true;
            }
            at += value;
            // A value below 255 closes the packet: 255, 255, 10 make one 520-byte packet, while a
            // page ending in 255 leaves the packet open for the next page.
            if (value < 255) {
                // Packets that close after count is reached are dropped; the page is still
                // recorded.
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

namespace {

// Walks the page headers in the last `window` bytes from the end backwards and returns
// the first answer `take` gives (header, its offset in the file).
template <class T, class Take>
std::optional<T> scanTail(TagFileReader& file, int64_t window, Take take) {
    // The whole tail is read once; a header match needs only the pattern and the version, with no
    // CRC check.
    const int64_t start = std::max<int64_t>(0, file.size() - window);
    const std::string tail = file.read(start, static_cast<size_t>(file.size() - start));
    if (tail.size() < kOggHeaderSize) return std::nullopt;
    // Counts down from the last offset where a whole header fits, so the match nearest the end
    // wins.
    for (size_t i = tail.size() - kOggHeaderSize + 1; i-- > 0;) {
        OggPage page;
        if (tail[i] != 'O' || !parseHeader(std::string_view(tail).substr(i), page)) continue;
        if (std::optional<T> found = take(page, start + static_cast<int64_t>(i))) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> lastGranule(TagFileReader& file, uint32_t serial, int64_t window) {
    return scanTail<uint64_t>(file, window, [&](const OggPage& page, int64_t) {
        // A granule of all ones marks a page that completes no packet, so the search goes on
        // further back.
        return page.serial == serial && page.granule != ~uint64_t{0}
                   ? std::optional<uint64_t>(page.granule)
                   : std::nullopt;
    });
}

std::optional<OggPage> lastCompletePage(TagFileReader& file, int64_t window) {
    return scanTail<OggPage>(file, window,
                             [&](const OggPage&, int64_t at) { return readOggPage(file, at); });
}

std::optional<uint32_t> lastSerial(TagFileReader& file, int64_t window) {
    return scanTail<uint32_t>(file, window, [](const OggPage& page, int64_t) {
        return std::optional<uint32_t>(page.serial);
    });
}

// Each page flagged as first starts a record, which is counted when its body begins with idPrefix;
// later granules other than all ones replace the stored one. Counted streams ending at 100000 and
// 50000 give 150000; fewer than two counted streams give nullopt.
std::optional<uint64_t> chainedSamples(TagFileReader& file, int64_t pos,
                                       std::string_view idPrefix) {
    struct Stream {
        bool counted = false;
        uint64_t granule = 0;
    };
    std::vector<std::pair<uint32_t, Stream>> streams;  // in order of their first pages
    while (const auto page = readOggPage(file, pos)) {
        auto it = std::find_if(streams.begin(), streams.end(),
                               [&](const auto& s) { return s.first == page->serial; });
        if (page->flags & kOggFirst) {
            const std::string start = file.read(page->bodyOffset(), idPrefix.size());
            streams.emplace_back(page->serial, Stream{start == idPrefix, 0});
            it = streams.end() - 1;
        }
        if (it != streams.end() && page->granule != ~uint64_t{0})
            it->second.granule = page->granule;
        pos += page->size();
    }
    uint64_t total = 0;
    int counted = 0;
    for (const auto& [serial, stream] : streams) {
        if (!stream.counted) continue;
        ++counted;
        total += stream.granule;
    }
    if (counted < 2) return std::nullopt;
    return total;
}

}  // namespace sonomorph
