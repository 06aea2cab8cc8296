/*
 * Parses a TwinVQ file's 40-byte header into channels, bit rate and sample rate. It then walks the
 * chunks from offset 16 to collect the text fields and the offset of the "DATA" chunk.
 * readFromFile calls clear first, so a failed read leaves the cleared values. duration combines
 * the stored file size, header size and bit rate.
 */
#include "formats/vqf/vqf_info.h"

#include <algorithm>
#include <cstdlib>

#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

constexpr size_t kHeaderBytes = 40;
constexpr uint32_t kMaxText = 250;  // bytes kept of a text chunk

// Only the low 16 bits of the header's 32-bit big-endian numbers are used.
uint16_t low16(const std::string& b, size_t at) {
    // Takes bytes 2 and 3 of the four at `at`; for example the bytes 00 00 01 2C give 300.
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at + 2]) << 8 |
                                 static_cast<uint8_t>(b[at + 3]));
}
uint32_t be32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
           static_cast<uint8_t>(b[at + 3]);
}

}  // namespace

void TTwinVQ::clear() {
    valid = false;
    fileSize = 0;
    headerSize = 0;
    audioOffset = 0;
    channels = 0;
    bitRate = 0;
    sampleRate = 0;
    title.clear();
    comment.clear();
    author.clear();
    copyright.clear();
    originalFile.clear();
    album.clear();
}

bool TTwinVQ::readFromFile(const std::string& fileName) {
    clear();
    TagFileReader file(fileName);
    if (!file.isOpen()) return false;
    std::string header;
    if (!file.readExact(0, kHeaderBytes, header) || header.compare(0, 4, "TWIN") != 0) return false;
    headerSize = low16(header, 12);
    const uint16_t mode = low16(header, 24);
    // Mode 0 is mono and mode 1 is stereo; any other mode leaves 0 channels.
    channels = mode == 0 ? 1 : mode == 1 ? 2 : 0;
    bitRate = low16(header, 28);
    const uint16_t rateCode = low16(header, 32);
    // Codes 11, 22 and 44 give 11025, 22050 and 44100; any other code is taken as kHz, so for
    // example 8 gives 8000.
    sampleRate = rateCode == 11   ? 11025
                 : rateCode == 22 ? 22050
                 : rateCode == 44 ? 44100
                                  : int32_t{rateCode} * 1000;
    fileSize = file.size();

    // The chunks inside the header, up to the audio ("DATA").
    for (int64_t at = 16; at + 8 <= fileSize;) {
        const std::string head = file.read(at, 8);
        if (head.size() < 8) break;
        if (head.compare(0, 4, "DATA") == 0) {
            audioOffset = at;
            break;
        }
        // An id byte below 32 means the walk has left the chunk list, so it stops without setting
        // audioOffset.
        if (std::any_of(head.begin(), head.begin() + 4,
                        [](char c) { return static_cast<uint8_t>(c) < 32; }))
            break;
        const uint32_t size = be32(head, 4);
        const std::string text =
            trimControl(legacyToUtf8(file.read(at + 8, std::min(size, kMaxText))));
        const std::string id = head.substr(0, 4);
        if (id == "NAME")
            title = text;
        else if (id == "COMT")
            comment = text;
        else if (id == "AUTH")
            author = text;
        else if (id == "(c) ")
            copyright = text;
        else if (id == "FILE")
            originalFile = text;
        else if (id == "ALBM")
            album = text;
        at += 8 + static_cast<int64_t>(size);
    }
    valid = true;
    return true;
}

double TTwinVQ::duration() const {
    if (bitRate == 0) return 0;
    // kbit/s times 125 gives bytes per second. For example 40,040 bytes, headerSize 20 and 8
    // kbit/s give (40040-20-20)/125/8 = 40 seconds.
    return std::llabs(fileSize - headerSize - 20) / 125.0 / bitRate;
}

}  // namespace sonomorph
