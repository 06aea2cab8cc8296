#pragma once
// Ogg pages (RFC 3533): reading page headers and the first packets of a logical stream,
// building pages with their CRC, and finding the stream's last granule position.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/tag_file.h"

namespace sonomorph {

inline constexpr uint8_t kOggContinued = 0x01;  // the page begins inside a packet
inline constexpr uint8_t kOggFirst = 0x02;      // first page of a logical stream
inline constexpr uint8_t kOggLast = 0x04;       // last page of a logical stream
inline constexpr int kOggHeaderSize = 27;

struct OggPage {
    int64_t offset = 0;  // file position of "OggS"
    uint8_t flags = 0;
    uint64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing;

    int64_t headerSize() const { return kOggHeaderSize + static_cast<int64_t>(lacing.size()); }
    int64_t bodySize() const;
    int64_t size() const { return headerSize() + bodySize(); }
    int64_t bodyOffset() const { return offset + headerSize(); }
};

/// The page whose header starts at `pos`; nullopt when no well-formed page starts there or
/// the page runs past the end of the file.
std::optional<OggPage> readOggPage(TagFileReader& file, int64_t pos);

/// Ogg CRC-32: polynomial 0x04C11DB7, initial value 0, most significant bit first, no
/// final inversion. Pass the previous result to continue over more bytes.
uint32_t oggCrc(std::string_view bytes, uint32_t crc = 0);

/// Header and lacing table of `page` with the CRC of header and `body` filled in.
std::string oggPageHeader(const OggPage& page, std::string_view body);

/// Header, lacing table and body of `page` as one block, with the CRC computed.
std::string buildOggPage(const OggPage& page, std::string_view body);

struct OggPackets {
    std::vector<OggPage> pages;        // pages of the stream read, in order
    std::vector<std::string> packets;  // complete packets, in order
    bool foreignPages = false;         // pages of another stream came before the packets ended
};

/// The first `count` packets of the logical stream whose first page starts at `pos`,
/// following the pages of its serial number only. Stops early at the end of the pages,
/// or when the packets would hold more than `maxBytes`.
OggPackets readOggPackets(TagFileReader& file, int64_t pos, size_t count, size_t maxBytes);

/// Granule position of the last page of stream `serial` that begins within the last
/// `window` bytes of the file (pages whose granule is unset are passed over).
std::optional<uint64_t> lastGranule(TagFileReader& file, uint32_t serial, int64_t window);

/// The last page that begins within the last `window` bytes of the file and ends inside
/// it; nothing when there is none.
std::optional<OggPage> lastCompletePage(TagFileReader& file, int64_t window);

/// Serial number of the last page that begins within the last `window` bytes of the file.
std::optional<uint32_t> lastSerial(TagFileReader& file, int64_t window);

/// Samples of a chain of logical streams one after another (as saved from internet
/// radio, one stream per song): the sum of the last granules of the streams whose first
/// packet starts with `idPrefix`, walking the pages from `pos` up to a damaged page or the
/// end. Nothing when fewer than two such streams were found.
std::optional<uint64_t> chainedSamples(TagFileReader& file, int64_t pos, std::string_view idPrefix);

}  // namespace sonomorph
