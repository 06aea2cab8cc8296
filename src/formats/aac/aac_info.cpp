#include "formats/aac/aac_info.h"

#include <array>

#include "platform/rounding.h"
#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

constexpr std::array<int, 12> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                              24000, 22050, 16000, 12000, 11025, 8000};

int sampleRateOf(uint32_t index) { return index < kSampleRates.size() ? kSampleRates[index] : 0; }

// Bit fields, most significant first; bits past the bytes read as 0.
uint32_t bitsAt(std::string_view bytes, int64_t position, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t bit = position + i;
        const size_t byte = static_cast<size_t>(bit / 8);
        const uint32_t b =
            byte < bytes.size() ? (static_cast<uint8_t>(bytes[byte]) >> (7 - bit % 8)) & 1 : 0;
        value = value << 1 | b;
    }
    return value;
}

constexpr int kADTSHeaderBytes = 7;
constexpr size_t kADIFHeaderBytes = 32;

}  // namespace

void TAACfile::Clear() {
    FileSize = 0;
    Valid = false;
    HeaderTypeID = kUnknown;
    VersionID = 0;
    ProfileID = 0;
    Channels = 0;
    SampleRate = 0;
    BitRate = 0;
    VBR = false;
    duration_ = 0;
    ClearTags();
}

std::string TAACfile::VersionName() const {
    static const std::array<const char*, 3> kNames = {"Unknown", "MPEG-2", "MPEG-4"};
    return VersionID >= 0 && VersionID < 3 ? kNames[static_cast<size_t>(VersionID)] : kNames[0];
}

std::string TAACfile::ProfileName() const {
    static const std::array<const char*, 5> kNames = {"Unknown", "AAC Main", "AAC LC", "AAC SSR",
                                                      "AAC LTP"};
    return ProfileID >= 0 && ProfileID < 5 ? kNames[static_cast<size_t>(ProfileID)] : kNames[0];
}

bool TAACfile::ReadFromFile(const std::string& fileName) {
    Clear();
    if (!ReadTags(fileName)) return false;
    TagFileReader file(fileName);
    if (!file.isOpen()) return false;
    FileSize = file.size();
    const int64_t audioStart = ID3v2.Size;
    const std::string head = file.read(audioStart, kADIFHeaderBytes);
    if (head.size() >= 4 && head.compare(0, 4, "ADIF") == 0) {
        HeaderTypeID = kADIF;
        readADIF(head);
    } else if (head.size() >= 2 && bitsAt(head, 0, 12) == 0xFFF) {
        HeaderTypeID = kADTS;
        readADTS(file, audioStart);
    }
    if (file.failed()) return false;
    duration_ = BitRate > 0 ? static_cast<double>(FileSize - audioStart) * 8 / BitRate : 0;
    Valid = HeaderTypeID != kUnknown && Channels != 0 && SampleRate > 0 && BitRate > 0;
    return Valid;
}

void TAACfile::readADIF(const std::string& head) {
    const int64_t type = bitsAt(head, 32, 1) ? 107 : 35;
    VBR = bitsAt(head, type, 1) == 1;
    BitRate = static_cast<int>(bitsAt(head, type + 1, 23));
    const int64_t pce = type + (VBR ? 32 : 52);
    ProfileID = static_cast<int>(bitsAt(head, pce, 2)) + 1;
    SampleRate = sampleRateOf(bitsAt(head, pce + 2, 4));
    Channels = static_cast<int>(bitsAt(head, pce + 6, 4) + bitsAt(head, pce + 10, 4) +
                                bitsAt(head, pce + 14, 4) + bitsAt(head, pce + 18, 2));
    VersionID = 2;
}

void TAACfile::readADTS(TagFileReader& file, int64_t audioStart) {
    const int64_t audioBytes = FileSize - audioStart;
    int64_t total = 0;
    int frames = 0;
    for (;;) {
        ++frames;
        const std::string h = file.read(audioStart + total, kADTSHeaderBytes);
        if (h.size() < kADTSHeaderBytes || bitsAt(h, 0, 12) != 0xFFF) break;
        VersionID = bitsAt(h, 12, 1) ? 1 : 2;
        ProfileID = static_cast<int>(bitsAt(h, 16, 2)) + 1;
        SampleRate = sampleRateOf(bitsAt(h, 18, 4));
        Channels = static_cast<int>(bitsAt(h, 23, 3));
        const uint32_t length = bitsAt(h, 30, 13);
        if (frames == 1) VBR = bitsAt(h, 43, 11) == 0x7FF;
        total += length;
        // A constant bit rate is measured from the first frame alone.
        if (!VBR || frames >= kMaxFrames || total >= audioBytes || length == 0) break;
    }
    BitRate = roundhalfeven(static_cast<double>(SampleRate) * static_cast<double>(total) * 8 /
                            (static_cast<double>(frames) * 1024));
}

}  // namespace sonomorph
