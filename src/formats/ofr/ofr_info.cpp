#include "formats/ofr/ofr_info.h"

#include "platform/rounding.h"
#include "tags/bytes.h"

namespace sonomorph {

bool TOptimFrog::ReadFromFile(const std::string& fileName) {
    Clear();
    const auto header = readTaggedHeader(fileName, "OFR ", 23);
    if (!header) return false;
    const uint8_t* h = ubytes(header->bytes);
    FileSize = header->fileSize;
    Size = le32(h + 4);
    Length = le32(h + 8);
    HiLength = le16(h + 12);
    SampleType = h[14];
    ChannelMode = h[15];
    SampleRate = le32(h + 16);
    EncoderID = le16(h + 20);
    CompressionID = h[22];
    return true;
}

uint64_t TOptimFrog::Samples() const {
    // A damaged mode must not shift past the width of the count.
    if (ChannelMode >= 64) return 0;
    return ((uint64_t{HiLength} << 32) | Length) >> ChannelMode;
}

double TOptimFrog::Duration() const {
    return SampleRate > 0 ? static_cast<double>(Samples()) / SampleRate : 0;
}

int64_t TOptimFrog::BitRate() const {
    const double seconds = Duration();
    if (!(seconds > 0)) return 0;
    return roundhalfeven(static_cast<double>(FileSize) * 8 / (seconds * 1000));
}

}  // namespace sonomorph
