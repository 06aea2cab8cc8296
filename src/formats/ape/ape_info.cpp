/*
 * Reads a Monkey's Audio file's own header, found after any ID3v2 tag. readFromFile reads the tags
 * first, then checks the "MAC " mark and version. Versions before 3980 take a fixed 30-byte
 * header, where bits and frame length are derived from the flags and the version. Later versions
 * take a descriptor followed by the header. Total samples come from the frame counts, and the
 * result is valid only when bits, rate, samples and channels are all non-zero.
 */
#include "formats/ape/ape_info.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>

#include "tags/bytes.h"

namespace sonomorph {

namespace {

constexpr int kNewHeaderVersion = 3980;
constexpr uint16_t kFlag8Bit = 1;
constexpr uint16_t kFlag24Bit = 8;

}  // namespace

void TMonkey::clear() {
    fileSize = 0;
    valid = false;
    version = 0;
    compressionLevel = 0;
    formatFlags = 0;
    channels = 0;
    sampleRate = 0;
    bitsPerSample = 0;
    headerBytes = 0;
    terminatingBytes = 0;
    peakLevel = 0;
    blocksPerFrame = 0;
    finalFrameBlocks = 0;
    totalFrames = 0;
    totalSamples = 0;
    clearTags();
}

bool TMonkey::readFromFile(const std::string& fileName) {
    clear();
    // Must come first: the seek to id3v2.size below depends on the tag having been read.
    readTags(fileName);

    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    fileSize = in.tellg();
    if (fileSize < 0) return false;

    in.seekg(id3v2.size);
    std::array<uint8_t, 6> id{};
    if (!in.read(reinterpret_cast<char*>(id.data()), id.size())) return false;
    if (id[0] != 'M' || id[1] != 'A' || id[2] != 'C' || id[3] != ' ') return false;
    version = le16(&id[4]);

    // Versions below 3980 carry the older fixed-layout header.
    if (version < kNewHeaderVersion) {
        std::array<uint8_t, 30> h{};
        if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return false;
        compressionLevel = le16(&h[0]);
        formatFlags = le16(&h[2]);
        channels = le16(&h[4]);
        sampleRate = le32(&h[6]);
        headerBytes = le32(&h[10]);
        terminatingBytes = le32(&h[14]);
        totalFrames = le32(&h[18]);
        finalFrameBlocks = le32(&h[22]);
        peakLevel = le32(&h[26]);
        // The 8-bit flag wins over the 24-bit one; with neither set the samples are 16-bit.
        bitsPerSample = (formatFlags & kFlag8Bit) ? 8 : (formatFlags & kFlag24Bit) ? 24 : 16;
        // For example, 3950 and above gives 294912 blocks per frame, and 3800 to 3899 only at
        // level 4000 gives 73728.
        if (version >= 3950)
            blocksPerFrame = 73728 * 4;
        else if (version >= 3900 || (version >= 3800 && compressionLevel == 4000))
            blocksPerFrame = 73728;
        else
            blocksPerFrame = 9216;
    } else {
        std::array<uint8_t, 46> d{};
        if (!in.read(reinterpret_cast<char*>(d.data()), d.size())) return false;
        const uint32_t descriptorBytes = le32(&d[2]);
        // This local shadows the member headerBytes, which therefore stays 0 for the newer layout.
        const uint32_t headerBytes = le32(&d[6]);
        // A longer descriptor carries fields we do not know; step over them.
        if (descriptorBytes != 52) {
            const int64_t to = static_cast<int64_t>(in.tellg()) + int64_t{descriptorBytes} - 52;
            if (to < 0 || to > fileSize) return false;
            in.seekg(to);
        }
        std::array<uint8_t, 24> h{};
        // A header shorter than 24 bytes fills only its own part, and the rest of the zeroed array
        // reads as 0.
        const auto want = static_cast<std::streamsize>(std::min<uint32_t>(headerBytes, 24));
        if (!in.read(reinterpret_cast<char*>(h.data()), want)) return false;
        compressionLevel = le16(&h[0]);
        formatFlags = le16(&h[2]);
        blocksPerFrame = le32(&h[4]);
        finalFrameBlocks = le32(&h[8]);
        totalFrames = le32(&h[12]);
        bitsPerSample = le16(&h[16]);
        channels = le16(&h[18]);
        sampleRate = le32(&h[20]);
    }

    // For example, 3 frames of 73728 blocks with a final frame of 1000 give 2*73728+1000 = 148456.
    if (totalFrames > 0) {
        // Up to about 2^64 for the largest counts: no file holds that many samples.
        const uint64_t samples = uint64_t{totalFrames - 1} * blocksPerFrame + finalFrameBlocks;
        // A count past INT64_MAX becomes 0, which makes the file invalid below.
        totalSamples = samples > uint64_t{INT64_MAX} ? 0 : static_cast<int64_t>(samples);
    }
    valid = bitsPerSample > 0 && sampleRate > 0 && totalSamples > 0 && channels > 0;
    return valid;
}

double TMonkey::duration() const {
    return sampleRate > 0 ? static_cast<double>(totalSamples) / sampleRate : 0;
}

std::string TMonkey::compressionName() const {
    static const std::array<const char*, 7> kNames = {"Unknown",    "Fast",   "Normal",   "High",
                                                      "Extra High", "Insane", "BrainDead"};
    // Multiples of 1000 up to 6000 index the table: 3000 gives "High", 0 "Unknown", and 2500 gives
    // "2500".
    if (compressionLevel % 1000 == 0 && compressionLevel <= 6000)
        return kNames[compressionLevel / 1000];
    return std::to_string(compressionLevel);
}

}  // namespace sonomorph
