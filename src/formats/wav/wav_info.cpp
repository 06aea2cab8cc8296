#include "formats/wav/wav_info.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

// Reads as much of [offset, offset + count) as the file holds; false on an I/O error.
// Only the bytes asked for are read: a library is checked header by header.
bool readAt(TagFileReader& in, uint64_t offset, uint8_t* buffer, size_t count) {
    const std::string got = in.read(static_cast<int64_t>(offset), count);
    std::memcpy(buffer, got.data(), got.size());
    return !in.failed();
}

// The header as it sits in a plain RIFF file: RIFF, size, WAVE (0-11), the "fmt "
// chunk header and its 16 bytes (12-35), 4 bytes never filled, and the size of the
// chunk after "fmt " (40-43).
constexpr size_t kRecordSize = 44;
constexpr size_t kHeadRead = 36;
constexpr size_t kFmtPart = 24;
// Chunks looked at between "fmt " and "data" for a "fact" chunk.
constexpr int kChunksBeforeData = 16;

// Sample frames stated by a "fact" chunk between `offset` and the "data" chunk; 0 when
// there is none.
uint32_t readFactSamples(TagFileReader& in, uint64_t offset, uint64_t fileLength) {
    for (int i = 0; i < kChunksBeforeData && offset + 12 <= fileLength; ++i) {
        uint8_t chunk[12] = {};
        if (!readAt(in, offset, chunk, sizeof chunk)) return 0;
        const uint32_t id = le32(chunk);
        const uint32_t size = le32(chunk + 4);
        if (id == fourcc("data")) return 0;
        if (id == fourcc("fact")) return size >= 4 ? le32(chunk + 8) : 0;
        offset += 8 + static_cast<uint64_t>(size) + (size & 1);
    }
    return 0;
}

bool compressedFormat(uint16_t tag) { return tag != 1 && tag != 3 && tag != 0xFFFE; }

}  // namespace

void TWAVfile::clear() { *this = TWAVfile(); }

bool TWAVfile::readFromFile(const std::string& fileName) {
    clear();
    TagFileReader in(fileName);
    if (!in.isOpen()) return false;
    const auto fileLength = static_cast<uint64_t>(in.size());

    uint8_t record[kRecordSize] = {};
    if (!readAt(in, 0, record, kHeadRead)) return false;

    // RF64 puts its "ds64" chunk (the real RIFF and data sizes) before "fmt ".
    const uint32_t id = le32(record);
    const bool rf64 = (id == fourcc("RF64") || id == fourcc("BW64")) &&
                      le32(record + 8) == fourcc("WAVE") && le32(record + 12) == fourcc("ds64");
    uint64_t riffSize = le32(record + 4);
    uint64_t dataSize64 = 0;
    uint64_t fmtOffset = 12;
    if (rf64) {
        const uint32_t ds64Size = le32(record + 16);
        uint8_t sizes[16] = {};
        if (ds64Size >= sizeof sizes) {
            if (!readAt(in, 20, sizes, sizeof sizes)) return false;
            riffSize = le64(sizes);
            dataSize64 = le64(sizes + 8);
        }
        fmtOffset = 20 + static_cast<uint64_t>(ds64Size) + (ds64Size & 1);
        std::memset(record + 12, 0, kFmtPart);
        if (!readAt(in, fmtOffset, record + 12, kFmtPart)) return false;
    }
    const uint32_t fmtSize = le32(record + 16);
    const uint64_t nextSizeAt = fmtOffset + 12 + static_cast<uint64_t>(fmtSize);
    if (nextSizeAt < fileLength && !readAt(in, nextSizeAt, record + 40, 4)) return false;

    const bool recognised = (id == fourcc("RIFF") || rf64) && le32(record + 8) == fourcc("WAVE") &&
                            le32(record + 12) == fourcc("fmt ") && le16(record + 22) != 0;
    if (!recognised) return true;

    valid = true;
    formatSize = fmtSize;
    formatTag = le16(record + 20);
    channels = le16(record + 22);
    sampleRate = le32(record + 24);
    bytesPerSecond = le32(record + 28);
    blockAlign = le16(record + 32);
    bitsPerSample = le16(record + 34);
    uint64_t nextSize = le32(record + 40);
    if (rf64 && nextSize == 0xFFFFFFFF) nextSize = dataSize64;
    sampleCount = blockAlign != 0 ? nextSize / blockAlign : 0;
    headerSize = fmtOffset + 16 + fmtSize;
    // A RIFF size of 0 (left by streaming writers) or one past the end of the file
    // would make up audio the file does not hold.
    fileSize =
        riffSize == 0 || riffSize >= fileLength ? fileLength : std::min(riffSize + 8, fileLength);
    if (fileSize < headerSize) headerSize = fileSize;
    this->fileName = fileName;
    bitRate = bytesPerSecond * 8.0 / 1000.0;
    if (compressedFormat(formatTag))
        factSamples = readFactSamples(in, fmtOffset + 8 + fmtSize + (fmtSize & 1), fileLength);
    return true;
}

std::string TWAVfile::formatName() const {
    switch (formatTag) {
        case 1:
            return "Windows PCM";
        case 2:
            return "Microsoft ADPCM";
        case 5:
            return "IBM Corporation CVSD";
        case 6:
            return "A-LAW";
        case 7:
            return "MU-LAW";
        case 16:
            return "OKI ADPCM";
        case 17:
            return "DVI/IMA ADPCM";
        case 18:
            return "Videologic ADPCM";
        case 20:
        case 51:
        case 64:
            return "Antex ADPCM";
        case 32:
            return "Yamaha ADPCM";
        case 34:
            return "DSPGroup TrueSpeech";
        case 36:
            return "Audiofile AF36";
        case 37:
            return "Audio Processing Technology APTX";
        case 38:
            return "Audiofile AF10";
        case 48:
            return "Dolby Laboratories AC2";
        case 49:
            return "GSM 6.10";
        case 52:
            return "Control Resources VQLPC";
        case 55:
            return "Control Resources CR10";
        case 85:
            return "MPEG Layer III";
        case 512:
            return "Creative ADPCM";
        default:
            return {};
    }
}

double TWAVfile::duration() const {
    // A zero byte rate describes no time at all.
    if (!valid) return 0.0;
    if (factSamples != 0 && sampleRate != 0) return static_cast<double>(factSamples) / sampleRate;
    if (bytesPerSecond == 0) return 0.0;
    return static_cast<double>(fileSize - headerSize) / bytesPerSecond;
}

}  // namespace sonomorph
