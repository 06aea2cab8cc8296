#include "formats/mpc/mpc_info.h"

#include <array>
#include <cmath>

#include "platform/rounding.h"
#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

constexpr uint32_t kSV7 = 0x072B504D;   // "MP+" and 7
constexpr uint32_t kSV71 = 0x172B504D;  // "MP+" and 0x17
constexpr int kFrameSamples = 1152;
constexpr std::array<int32_t, 4> kRates = {44100, 48000, 37800, 32000};

// Most packets a version 8 header walk looks at before the stream header must have come.
constexpr int kMaxHeaderPackets = 64;

// The encoder's profile names; version 8 files store the quality plus five.
const std::array<const char*, 16> kProfileNames = {"n.a.",      "Unstable/Experimental",
                                                   "n.a.",      "n.a.",
                                                   "n.a.",      "quality 0",
                                                   "quality 1", "Telephone",
                                                   "Thumb",     "Radio",
                                                   "Standard",  "Extreme",
                                                   "Insane",    "BrainDead",
                                                   "quality 9", "quality 10"};

/// Reads a version 8 variable-length number (7 bits a byte, high bit: more follow).
bool readVarint(const std::string& data, size_t& at, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= data.size()) return false;
        const auto b = static_cast<uint8_t>(data[at++]);
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace

void TMPEGplus::clear() {
    valid = false;
    fileSize = 0;
    streamVersion = 0;
    sampleRate = 0;
    channelMode = 0;
    channels = 0;
    frameCount = 0;
    samples = 0;
    headerBitRate = 0;
    profile = -1;
    clearTags();
}

bool TMPEGplus::readFromFile(const std::string& fileName) {
    clear();
    readTags(fileName);

    TagFileReader file(fileName);
    if (!file.isOpen()) return false;
    const int64_t start = id3v2.exists ? id3v2.size : 0;
    std::string header;
    if (!file.readExact(start, 32, header)) return false;
    if (header.compare(0, 4, "MPCK") == 0) return readVersion8(file, start);

    const uint8_t* b = ubytes(header);
    std::array<uint32_t, 8> word{};
    for (size_t i = 0; i < word.size(); ++i) word[i] = le32(b + 4 * i);
    int version = 0;
    if (word[0] == kSV7) {
        version = 70;
    } else if (word[0] == kSV71) {
        version = 71;
    } else {
        switch ((b[1] % 32) / 2) {
            case 3:
                version = 40;
                break;
            case 7:
                version = 50;
                break;
            case 11:
                version = 60;
                break;
            default:
                return false;
        }
    }
    streamVersion = version;
    channels = 2;
    if (version >= 70) {
        sampleRate = kRates[b[10] & 3];
        channelMode = (b[11] % 128) < 64 ? 1 : 2;
        profile = b[10] >> 4;
    } else {
        sampleRate = 44100;
        channelMode = (b[2] % 128) == 0 ? 1 : 2;
    }
    frameCount = version == 40 ? word[1] >> 16 : word[1];
    headerBitRate = version <= 50 ? static_cast<int32_t>(word[0] >> 23) : 0;
    fileSize = file.size();
    valid = true;
    return true;
}

// "MPCK", then packets of a two-letter key, a variable-length size (counting the key
// and the size itself) and the payload. The stream header ("SH") gives the layout and
// length; the encoder information ("EI") the profile. Audio follows the headers.
bool TMPEGplus::readVersion8(TagFileReader& file, int64_t start) {
    int64_t at = start + 4;
    bool haveHeader = false;
    for (int packets = 0; packets < kMaxHeaderPackets; ++packets) {
        const std::string head = file.read(at, 11);
        if (head.size() < 3) break;
        size_t pos = 2;
        uint64_t size = 0;
        if (!readVarint(head, pos, size) || size < pos) break;
        // A packet reaching past the end of the file ends the walk.
        if (size > static_cast<uint64_t>(file.size() - at)) break;
        const std::string key = head.substr(0, 2);
        if (key == "AP" || key == "SE") break;
        if (key == "SH" || key == "EI") {
            if (size > 64) break;
            const std::string body = file.read(at + static_cast<int64_t>(pos), size - pos);
            if (body.size() != size - pos) break;
            if (key == "SH") {
                // CRC (4 bytes), version (1), sample count, silence at the start, then
                // rate index (3 bits), bands (5), channels - 1 (4), mid/side (1),
                // frames per block (3).
                size_t p = 5;
                uint64_t total = 0, silence = 0;
                if (body.size() < 5 || static_cast<uint8_t>(body[4]) != 8) break;
                if (!readVarint(body, p, total) || !readVarint(body, p, silence)) break;
                if (p + 2 > body.size()) break;
                const auto rateBits = static_cast<uint8_t>(body[p]);
                const auto chanBits = static_cast<uint8_t>(body[p + 1]);
                if ((rateBits >> 5) > 3) break;
                sampleRate = kRates[rateBits >> 5];
                channels = (chanBits >> 4) + 1;
                samples = total > silence ? total - silence : 0;
                haveHeader = true;
            } else if (!body.empty()) {
                // The profile in eighths (7 bits), then the noise-substitution flag.
                profile = (static_cast<uint8_t>(body[0]) >> 1) / 8;
            }
        }
        at += static_cast<int64_t>(size);
    }
    if (!haveHeader) return false;
    streamVersion = 80;
    fileSize = file.size();
    valid = true;
    return true;
}

int32_t TMPEGplus::bitRate() const {
    if (headerBitRate != 0) return headerBitRate;
    int64_t size = fileSize - id3v2.size - apeTag.size;
    if (!id3v2.exists) size += id3v2.size;
    if (id3v1.exists) size -= 128;
    if (streamVersion == 80) {
        const double seconds = duration();
        return seconds > 0 ? roundhalfeven(size * 8 / seconds / 1000) : 0;
    }
    if (frameCount == 0) return headerBitRate;
    return roundhalfeven(static_cast<double>(size) * 8 * (sampleRate / 1000.0) / frameCount /
                         kFrameSamples);
}

double TMPEGplus::duration() const {
    if (sampleRate <= 0) return 0;
    if (streamVersion == 80) return static_cast<double>(samples) / sampleRate;
    return static_cast<double>(frameCount) * kFrameSamples / sampleRate;
}

std::string TMPEGplus::profileName() const {
    if (profile < 0 || profile >= static_cast<int>(kProfileNames.size())) return "n.a.";
    return kProfileNames[static_cast<size_t>(profile)];
}

}  // namespace sonomorph
