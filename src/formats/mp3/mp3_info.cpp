/*
 * Finds the first MPEG audio frame after the ID3v2 tag and derives the stream's sample rate,
 * channels, bitrate and duration from it. The file is scanned in overlapping 64 KiB blocks, and a
 * candidate header counts only when another valid header sits exactly one computed frame length
 * after it. That frame's header fields and any Info, Xing or VBRI header inside it are stored.
 * readFromFile must run before the queries, which prefer the VBR frame and byte counts and
 * otherwise use the header bitrate over the span between the first frame and the ID3v1 tags.
 */
#include "formats/mp3/mp3_info.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/rounding.h"
#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

constexpr uint8_t kMpeg1 = 3;
constexpr uint8_t kLayerI = 3;
constexpr uint8_t kLayerII = 2;
constexpr uint8_t kSingleChannel = 3;

// kbit/s by [MPEG-1 or not][layer id][bitrate index]; layer id 0 is reserved.
constexpr int16_t kBitRates[2][4][16] = {
    {
        // MPEG-2 and MPEG-2.5
        {},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    },
    {
        // MPEG-1
        {},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    },
};

// Hz by [version id][sample rate index].
constexpr int32_t kSampleRates[4][4] = {
    {11025, 12000, 8000, 0},   // MPEG-2.5
    {0, 0, 0, 0},              // reserved
    {22050, 24000, 16000, 0},  // MPEG-2
    {44100, 48000, 32000, 0},  // MPEG-1
};

// The longest frame is 1729 bytes (Layer II, 384 kbit/s, 32 kHz); a candidate is
// accepted only with the next header in view, so blocks overlap by that much.
constexpr size_t kLongestFrame = 1729;
constexpr size_t kBlock = 64 * 1024;
// The extra 4 bytes let the following frame's whole header be read.
constexpr size_t kOverlap = kLongestFrame + 4;

// Accepts the 11-bit sync, a version other than reserved 1, a layer other than reserved 0, a
// bitrate index other than 0 (free format) and 15, a sample rate index other than 3, and an
// emphasis other than reserved 2.
bool isFrameHeader(const unsigned char* h) {
    return h[0] == 0xFF && h[1] >= 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) != 0 &&
           h[2] < 0xF0 && h[2] > 0x0F && ((h[2] >> 2) & 3) != 3 && (h[3] & 3) != 2;
}

int32_t bitRateOf(uint8_t version, uint8_t layer, uint8_t index) {
    return kBitRates[version == kMpeg1 ? 1 : 0][layer & 3][index & 15];
}

// Bytes per slot times samples per frame / 8: the factor between bitrate / sample rate
// and frame length.
int32_t coefficient(uint8_t version, uint8_t layer) {
    if (layer == kLayerI) return 48;
    if (layer == kLayerII || version == kMpeg1) return 144;
    return 72;
}

int32_t paddingBytes(uint8_t layer, bool padding) {
    return padding ? (layer == kLayerI ? 4 : 1) : 0;
}

// Length of the frame whose header passed isFrameHeader.
size_t frameLength(const unsigned char* h) {
    const uint8_t version = (h[1] >> 3) & 3;
    const uint8_t layer = (h[1] >> 1) & 3;
    const int64_t rate = kSampleRates[version][(h[2] >> 2) & 3];
    const int64_t bits = int64_t{bitRateOf(version, layer, h[2] >> 4)} * 1000;
    const bool padding = (h[2] >> 1) & 1;
    if (layer == kLayerI) return static_cast<size_t>((12 * bits / rate + (padding ? 1 : 0)) * 4);
    // MPEG-1 Layer III at 128 kbit/s and 44.1 kHz gives 144 * 128000 / 44100 = 417 bytes, or 418
    // with padding.
    return static_cast<size_t>(coefficient(version, layer) * bits / rate +
                               paddingBytes(layer, padding));
}

void decodeHeader(const unsigned char* h, FrameData& frame) {
    for (size_t i = 0; i < 4; ++i) frame.data[i] = h[i];
    frame.versionID = (h[1] >> 3) & 3;
    frame.layerID = (h[1] >> 1) & 3;
    frame.protectionBit = h[1] & 1;
    frame.bitRateID = h[2] >> 4;
    frame.sampleRateID = (h[2] >> 2) & 3;
    frame.paddingBit = (h[2] >> 1) & 1;
    frame.privateBit = h[2] & 1;
    frame.modeID = h[3] >> 6;
    frame.modeExtensionID = (h[3] >> 4) & 3;
    frame.copyrightBit = (h[3] >> 3) & 1;
    frame.originalBit = (h[3] >> 2) & 1;
    frame.emphasisID = h[3] & 3;
}

// The VBR header inside the frame at `f`, with `available` bytes of the block from it.
void readVBRHeader(const unsigned char* f, size_t available, const FrameData& frame, VBRData& vbr) {
    const bool mono = frame.modeID == kSingleChannel;
    // The tag sits after the 4-byte header and the side information (32 or 17 bytes for MPEG-1, 17
    // or 9 for the others).
    const size_t xing = frame.versionID == kMpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    // An Info tag only records its frame count; vbr.found stays false, so the header bitrate is
    // used.
    if (xing + 12 <= available &&
        std::string_view(reinterpret_cast<const char*>(f + xing), 4) == "Info") {
        if (be32(f + xing + 4) & 1) vbr.infoFrames = be32(f + xing + 8);
        return;
    }
    if (xing + 16 <= available &&
        std::string_view(reinterpret_cast<const char*>(f + xing), 4) == "Xing") {
        vbr.found = true;
        vbr.id = "Xing";
        // The flags say which of the optional counts follow, in this order.
        const uint32_t flags = be32(f + xing + 4);
        size_t at = xing + 8;
        if (flags & 1) {
            vbr.frames = be32(f + at);
            at += 4;
        }
        // The byte count is read only when its four bytes lie within what was read.
        if ((flags & 2) && at + 4 <= available) vbr.bytes = be32(f + at);
        return;
    }
    // A VBRI header always follows 32 bytes of side information space.
    constexpr size_t kVbri = 36;
    if (kVbri + 18 <= available &&
        std::string_view(reinterpret_cast<const char*>(f + kVbri), 4) == "VBRI") {
        vbr.found = true;
        vbr.id = "VBRI";
        vbr.bytes = be32(f + kVbri + 10);
        vbr.frames = be32(f + kVbri + 14);
    }
}

}  // namespace

void TMPEGaudio::clear() {
    fileSize = 0;
    frame.clear();
    vbr.clear();
    audioStart = 0;
    audioEnd = 0;
    clearTags();
}

bool TMPEGaudio::readFromFile(const std::string& fileName) {
    clear();
    TagFileReader file(fileName);
    if (!file.isOpen()) return false;

    // Scanning starts after the ID3v2 tag, so both tags are read first.
    if (id3v2.readFrom(file) && id3v1.readFrom(file)) {
        fileSize = file.size();
        for (int64_t block = id3v2.size; !frame.found && block < fileSize; block += kBlock) {
            const std::string bytes = file.read(block, kBlock + kOverlap);
            const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
            // Only headers that begin in this block's first kBlock bytes are tried; the overlap
            // lets their successor be checked, and the next block covers the bytes after them.
            const size_t last = std::min(bytes.size(), kBlock);
            for (size_t i = 0; i < last && i + 4 <= bytes.size(); ++i) {
                if (!isFrameHeader(data + i)) continue;
                const size_t length = frameLength(data + i);
                // A frame whose follower lies past the bytes read, such as a lone frame at the end
                // of the file, is skipped.
                if (i + length + 4 > bytes.size() || !isFrameHeader(data + i + length)) continue;
                frame.found = true;
                frame.position = block + static_cast<int64_t>(i);
                frame.size = static_cast<uint16_t>(length);
                decodeHeader(data + i, frame);
                readVBRHeader(data + i, bytes.size() - i, frame, vbr);
                break;
            }
            if (file.failed()) break;
        }
        if (frame.found) {
            audioStart = frame.position;
            // The audio ends where the trailing ID3v1 tags begin.
            audioEnd = fileSize - id3v1.totalTagSize();
        }
    }
    // The result reports only read errors: a file without a frame returns true, with everything
    // cleared.
    const bool readOk = !file.failed();
    if (!frame.found) clear();
    return readOk;
}

int32_t TMPEGaudio::sampleRate() const {
    return frame.found ? kSampleRates[frame.versionID & 3][frame.sampleRateID & 3] : 0;
}

int32_t TMPEGaudio::channels() const { return frame.modeID == kSingleChannel ? 1 : 2; }

int32_t TMPEGaudio::bitRate() const {
    if (!frame.found) return 0;
    if (vbr.found && vbr.frames > 0) {
        // The average frame length without padding is converted back to a bitrate: 417.96 bytes *
        // 44100 / 144 / 1000 gives 128.
        const double average = static_cast<double>(vbr.bytes) / vbr.frames -
                               paddingBytes(frame.layerID, frame.paddingBit);
        return roundhalfeven(average * sampleRate() / coefficient(frame.versionID, frame.layerID) /
                             1000.0);
    }
    return bitRateOf(frame.versionID, frame.layerID, frame.bitRateID);
}

double TMPEGaudio::duration() const {
    if (!frame.found || sampleRate() == 0) return 0.0;
    if (vbr.found && vbr.frames > 0) {
        // coefficient * 8 is the samples per frame (1152 for MPEG-1 Layer III), so 1000 frames at
        // 44.1 kHz last about 26.12 s.
        return coefficient(frame.versionID, frame.layerID) * 8.0 * vbr.frames / sampleRate();
    }
    const int32_t rate = bitRateOf(frame.versionID, frame.layerID, frame.bitRateID);
    if (rate == 0 || audioEnd <= audioStart) return 0.0;
    // The audio bytes over the constant bitrate: 4,000,000 bytes at 128 kbit/s give 250 s.
    return static_cast<double>(audioEnd - audioStart) * 8.0 / (rate * 1000.0);
}

}  // namespace sonomorph
