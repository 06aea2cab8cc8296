/*
 * Fills TOptimFrog from a 23-byte header that readTaggedHeader finds under "OFR ", then derives
 * frames, seconds and kbit/s from its fields.
 */
#include "formats/ofr/ofr_info.h"

#include "platform/rounding.h"
#include "tags/bytes.h"

namespace sonomorph {

bool TOptimFrog::readFromFile(const std::string& fileName) {
    clear();
    const auto header = readTaggedHeader(fileName, "OFR ", 23);
    if (!header) return false;
    const uint8_t* h = ubytes(header->bytes);
    fileSize = header->fileSize;
    size = le32(h + 4);
    length = le32(h + 8);
    hiLength = le16(h + 12);
    sampleType = h[14];
    channelMode = h[15];
    sampleRate = le32(h + 16);
    encoderID = le16(h + 20);
    compressionID = h[22];
    return true;
}

uint64_t TOptimFrog::samples() const {
    // A damaged mode must not shift past the width of the count.
    if (channelMode >= 64) return 0;
    // Joins the 16 high and 32 low bits, then divides by 2^channelMode: a count of 88200 in mode 1
    // gives 44100 frames.
    return ((uint64_t{hiLength} << 32) | length) >> channelMode;
}

double TOptimFrog::duration() const {
    return sampleRate > 0 ? static_cast<double>(samples()) / sampleRate : 0;
}

int64_t TOptimFrog::bitRate() const {
    const double seconds = duration();
    if (!(seconds > 0)) return 0;
    // Whole-file bits over milliseconds: 5000000 bytes over 100 s gives 400 kbit/s.
    return roundhalfeven(static_cast<double>(fileSize) * 8 / (seconds * 1000));
}

}  // namespace sonomorph
