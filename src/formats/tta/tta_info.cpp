#include "formats/tta/tta_info.h"

#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

void TTTA::Clear() {
    FileSize = 0;
    AudioFormat = 0;
    Channels = 0;
    BitsPerSample = 0;
    SampleRate = 0;
    DataLength = 0;
    CRC32 = 0;
    Duration = 0;
    BitRate = 0;
    ClearTags();
}

bool TTTA::ReadFromFile(const std::string& fileName) {
    Clear();
    TagFileReader file(fileName);
    if (!file.isOpen()) throw AnalyserFileError("Cannot open " + fileName);
    ReadTags(fileName);

    std::string header;
    if (!file.readExact(ID3v2.Size, 22, header) || header.compare(0, 4, "TTA1") != 0) return false;
    const uint8_t* h = ubytes(header) + 4;
    FileSize = file.size();
    AudioFormat = le16(h);
    Channels = le16(h + 2);
    BitsPerSample = le16(h + 4);
    SampleRate = le32(h + 6);
    DataLength = le32(h + 10);
    CRC32 = le32(h + 14);
    if (SampleRate > 0) Duration = static_cast<double>(DataLength) / SampleRate;
    if (Duration > 0) BitRate = static_cast<double>(FileSize) * 8 / Duration / 1000;
    return true;
}

}  // namespace sonomorph
