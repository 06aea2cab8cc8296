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

void TMonkey::Clear() {
    FileSize = 0;
    Valid = false;
    Version = 0;
    CompressionLevel = 0;
    FormatFlags = 0;
    Channels = 0;
    SampleRate = 0;
    BitsPerSample = 0;
    HeaderBytes = 0;
    TerminatingBytes = 0;
    PeakLevel = 0;
    BlocksPerFrame = 0;
    FinalFrameBlocks = 0;
    TotalFrames = 0;
    TotalSamples = 0;
    ClearTags();
}

bool TMonkey::ReadFromFile(const std::string& fileName) {
    Clear();
    ReadTags(fileName);

    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    FileSize = in.tellg();
    if (FileSize < 0) return false;

    in.seekg(ID3v2.Size);
    std::array<uint8_t, 6> id{};
    if (!in.read(reinterpret_cast<char*>(id.data()), id.size())) return false;
    if (id[0] != 'M' || id[1] != 'A' || id[2] != 'C' || id[3] != ' ') return false;
    Version = le16(&id[4]);

    if (Version < kNewHeaderVersion) {
        std::array<uint8_t, 30> h{};
        if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return false;
        CompressionLevel = le16(&h[0]);
        FormatFlags = le16(&h[2]);
        Channels = le16(&h[4]);
        SampleRate = le32(&h[6]);
        HeaderBytes = le32(&h[10]);
        TerminatingBytes = le32(&h[14]);
        TotalFrames = le32(&h[18]);
        FinalFrameBlocks = le32(&h[22]);
        PeakLevel = le32(&h[26]);
        BitsPerSample = (FormatFlags & kFlag8Bit) ? 8 : (FormatFlags & kFlag24Bit) ? 24 : 16;
        if (Version >= 3950)
            BlocksPerFrame = 73728 * 4;
        else if (Version >= 3900 || (Version >= 3800 && CompressionLevel == 4000))
            BlocksPerFrame = 73728;
        else
            BlocksPerFrame = 9216;
    } else {
        std::array<uint8_t, 46> d{};
        if (!in.read(reinterpret_cast<char*>(d.data()), d.size())) return false;
        const uint32_t descriptorBytes = le32(&d[2]);
        const uint32_t headerBytes = le32(&d[6]);
        // A longer descriptor carries fields we do not know; step over them.
        if (descriptorBytes != 52) {
            const int64_t to = static_cast<int64_t>(in.tellg()) + int64_t{descriptorBytes} - 52;
            if (to < 0 || to > FileSize) return false;
            in.seekg(to);
        }
        std::array<uint8_t, 24> h{};
        const auto want = static_cast<std::streamsize>(std::min<uint32_t>(headerBytes, 24));
        if (!in.read(reinterpret_cast<char*>(h.data()), want)) return false;
        CompressionLevel = le16(&h[0]);
        FormatFlags = le16(&h[2]);
        BlocksPerFrame = le32(&h[4]);
        FinalFrameBlocks = le32(&h[8]);
        TotalFrames = le32(&h[12]);
        BitsPerSample = le16(&h[16]);
        Channels = le16(&h[18]);
        SampleRate = le32(&h[20]);
    }

    if (TotalFrames > 0) {
        // Up to about 2^64 for the largest counts: no file holds that many samples.
        const uint64_t samples = uint64_t{TotalFrames - 1} * BlocksPerFrame + FinalFrameBlocks;
        TotalSamples = samples > uint64_t{INT64_MAX} ? 0 : static_cast<int64_t>(samples);
    }
    Valid = BitsPerSample > 0 && SampleRate > 0 && TotalSamples > 0 && Channels > 0;
    return Valid;
}

double TMonkey::Duration() const {
    return SampleRate > 0 ? static_cast<double>(TotalSamples) / SampleRate : 0;
}

std::string TMonkey::CompressionName() const {
    static const std::array<const char*, 7> kNames = {"Unknown",    "Fast",   "Normal",   "High",
                                                      "Extra High", "Insane", "BrainDead"};
    if (CompressionLevel % 1000 == 0 && CompressionLevel <= 6000)
        return kNames[CompressionLevel / 1000];
    return std::to_string(CompressionLevel);
}

}  // namespace sonomorph
