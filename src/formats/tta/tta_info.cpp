#include "formats/tta/tta_info.h"

#include "tags/bytes.h"

namespace sonomorph {

bool TTTA::ReadFromFile(const std::string& fileName) {
    Clear();
    const auto header = readTaggedHeader(fileName, "TTA1", 22);
    if (!header) return false;
    const uint8_t* h = ubytes(header->bytes) + 4;
    FileSize = header->fileSize;
    AudioFormat = le16(h);
    Channels = le16(h + 2);
    BitsPerSample = le16(h + 4);
    SampleRate = le32(h + 6);
    DataLength = le32(h + 10);
    CRC32 = le32(h + 14);
    return true;
}

double TTTA::Duration() const {
    return SampleRate > 0 ? static_cast<double>(DataLength) / SampleRate : 0;
}

double TTTA::BitRate() const {
    const double seconds = Duration();
    return seconds > 0 ? static_cast<double>(FileSize) * 8 / seconds / 1000 : 0;
}

}  // namespace sonomorph
