/*
 * Reads a True Audio header, found by readTaggedHeader under the "TTA1" tag, into plain fields.
 * duration and bitRate then compute their results from those fields after readFromFile.
 */
#include "formats/tta/tta_info.h"

#include "tags/bytes.h"

namespace sonomorph {

bool TTTA::readFromFile(const std::string& fileName) {
    clear();
    const auto header = readTaggedHeader(fileName, "TTA1", 22);
    if (!header) return false;
    // The offsets skip the four tag bytes, and every field is little-endian.
    const uint8_t* h = ubytes(header->bytes) + 4;
    fileSize = header->fileSize;
    audioFormat = le16(h);
    channels = le16(h + 2);
    bitsPerSample = le16(h + 4);
    sampleRate = le32(h + 6);
    dataLength = le32(h + 10);
    crc32 = le32(h + 14);
    return true;
}

double TTTA::duration() const {
    return sampleRate > 0 ? static_cast<double>(dataLength) / sampleRate : 0;
}

double TTTA::bitRate() const {
    const double seconds = duration();
    return seconds > 0 ? static_cast<double>(fileSize) * 8 / seconds / 1000 : 0;
}

}  // namespace sonomorph
