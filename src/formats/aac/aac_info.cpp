/*
 * Reads a raw AAC file's format facts and its tags. The tags are read first, so the audio is taken
 * to start right after the ID3v2 tag. The first 32 bytes there choose the header kind: an "ADIF"
 * mark, or twelve set bits for ADTS. readADIF takes every field from that one header. readADTS
 * walks frame headers, one for a constant rate and up to kMaxFrames for a variable one, and turns
 * their total length into a bit rate. The duration is the audio bytes divided by that rate.
 */
#include "formats/aac/aac_info.h"

#include <array>

#include "platform/rounding.h"
#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

constexpr std::array<int, 12> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                              24000, 22050, 16000, 12000, 11025, 8000};

// Indexes 12 to 15 give 0, and a sample rate of 0 later leaves the file not valid.
int sampleRateOf(uint32_t index) { return index < kSampleRates.size() ? kSampleRates[index] : 0; }

// Bit fields, most significant first; bits past the bytes read as 0.
uint32_t bitsAt(std::string_view bytes, int64_t position, int count) {
    // Worked: bytes FF F1 at position 0 with count 12 give 0xFFF; at position 12 with count 1, bit
    // 4 of the second byte gives 0.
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

void TAACfile::clear() {
    fileSize = 0;
    valid = false;
    headerTypeID = kUnknown;
    versionID = 0;
    profileID = 0;
    channels = 0;
    sampleRate = 0;
    bitRate = 0;
    vbr = false;
    duration_ = 0;
    clearTags();
}

std::string TAACfile::versionName() const {
    static const std::array<const char*, 3> kNames = {"Unknown", "MPEG-2", "MPEG-4"};
    // Any version ID outside 0 to 2 shows as "Unknown", and profileName below works the same way.
    return versionID >= 0 && versionID < 3 ? kNames[static_cast<size_t>(versionID)] : kNames[0];
}

std::string TAACfile::profileName() const {
    static const std::array<const char*, 5> kNames = {"Unknown", "AAC Main", "AAC LC", "AAC SSR",
                                                      "AAC LTP"};
    return profileID >= 0 && profileID < 5 ? kNames[static_cast<size_t>(profileID)] : kNames[0];
}

bool TAACfile::readFromFile(const std::string& fileName) {
    clear();
    // readTags must run first because it fills id3v2, whose size is the offset where the audio
    // begins.
    if (!readTags(fileName)) return false;
    TagFileReader file(fileName);
    if (!file.isOpen()) return false;
    fileSize = file.size();
    const int64_t audioStart = id3v2.size;
    const std::string head = file.read(audioStart, kADIFHeaderBytes);
    if (head.size() >= 4 && head.compare(0, 4, "ADIF") == 0) {
        headerTypeID = kADIF;
        readADIF(head);
    } else if (head.size() >= 2 && bitsAt(head, 0, 12) == 0xFFF) {
        headerTypeID = kADTS;
        readADTS(file, audioStart);
    }
    if (file.failed()) return false;
    // Worked: 960000 audio bytes at 128000 bit/s give 960000 × 8 / 128000 = 60 seconds; a bit rate
    // of 0 gives 0 instead of dividing.
    duration_ = bitRate > 0 ? static_cast<double>(fileSize - audioStart) * 8 / bitRate : 0;
    valid = headerTypeID != kUnknown && channels != 0 && sampleRate > 0 && bitRate > 0;
    return valid;
}

void TAACfile::readADIF(const std::string& head) {
    // A set bit at 32 means a 72-bit field follows it, so the bit-stream type bit moves from 35 to
    // 107.
    const int64_t type = bitsAt(head, 32, 1) ? 107 : 35;
    vbr = bitsAt(head, type, 1) == 1;
    bitRate = static_cast<int>(bitsAt(head, type + 1, 23));
    // The first element's object type comes after the type bit, the 23-bit rate, 4 more bits and
    // the 4-bit tag, plus 20 further bits for a constant rate: 32 or 52 bits on.
    const int64_t pce = type + (vbr ? 32 : 52);
    profileID = static_cast<int>(bitsAt(head, pce, 2)) + 1;
    sampleRate = sampleRateOf(bitsAt(head, pce + 2, 4));
    // channels is the sum of the four element counts read at pce + 6, + 10, + 14 and + 18.
    channels = static_cast<int>(bitsAt(head, pce + 6, 4) + bitsAt(head, pce + 10, 4) +
                                bitsAt(head, pce + 14, 4) + bitsAt(head, pce + 18, 2));
    versionID = 2;
}

void TAACfile::readADTS(TagFileReader& file, int64_t audioStart) {
    const int64_t audioBytes = fileSize - audioStart;
    int64_t total = 0;
    int frames = 0;
    for (;;) {
        ++frames;
        const std::string h = file.read(audioStart + total, kADTSHeaderBytes);
        // A short read or a header without the sync bits ends the walk; the frames counted so far
        // still enter the rate.
        if (h.size() < kADTSHeaderBytes || bitsAt(h, 0, 12) != 0xFFF) break;
        // A set bit 12 gives version 1, MPEG-2; a clear one gives 2, MPEG-4.
        versionID = bitsAt(h, 12, 1) ? 1 : 2;
        profileID = static_cast<int>(bitsAt(h, 16, 2)) + 1;
        sampleRate = sampleRateOf(bitsAt(h, 18, 4));
        channels = static_cast<int>(bitsAt(h, 23, 3));
        const uint32_t length = bitsAt(h, 30, 13);
        // Only the first frame decides VBR: it is VBR when all eleven bits from bit 43 are set.
        if (frames == 1) vbr = bitsAt(h, 43, 11) == 0x7FF;
        total += length;
        // A constant bit rate is measured from the first frame alone.
        if (!vbr || frames >= kMaxFrames || total >= audioBytes || length == 0) break;
    }
    // Each frame is counted as 1024 samples per channel. Worked, constant rate: one 44100 Hz frame
    // of 372 bytes gives 44100 × 372 × 8 / 1024 = 128165.6, rounded to 128166 bit/s.
    bitRate = roundhalfeven(static_cast<double>(sampleRate) * static_cast<double>(total) * 8 /
                            (static_cast<double>(frames) * 1024));
}

}  // namespace sonomorph
