/*
 * Reads a WavPack file's basic properties from its own header, together with its APE tag.
 * readFromFile loads the APE tag, reads the first 32 bytes and hands them to readBlockHeader for a
 * bare "wvpk" block or to readRiff for a RIFF wrapper. Both fill version, channels, sample rate,
 * sample count and bitrate, taking the APE tag's size out of the file size for the bitrate. When
 * neither accepts the file, every field is cleared again and only the APE tag is kept.
 */
#include "formats/wavpack/wavpack_info.h"

#include <algorithm>
#include <array>

#include "tags/bytes.h"
#include "tags/tag_cascade.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

// Indexed by four bits of the block flags; index 15 falls outside the table and is read as 44100.
constexpr std::array<int32_t, 15> kSampleRates{6000,  8000,  9600,  11025, 12000,
                                               16000, 22050, 24000, 32000, 44100,
                                               48000, 64000, 88200, 96000, 192000};
// Bit 2 of the block flags; when clear the file is taken as stereo, since this header gives no
// other channel count.
constexpr uint32_t kMonoFlag = 4;
// The total sample count of a file written without knowing its length.
constexpr uint32_t kUnknownSamples = 0xFFFFFFFF;

}  // namespace

void TWAVPackfile::clear() {
    fileSize = 0;
    version = 0;
    channels = 0;
    sampleRate = 0;
    samples = 0;
    bitRate_ = 0;
    apeTag.clear();
}

bool TWAVPackfile::readFromFile(const std::string& fileName) {
    // Clearing first keeps values of an earlier file from surviving a failed read.
    clear();
    TagFileReader file(fileName);
    // Only a file that cannot be opened throws; one shorter than 32 bytes just returns false.
    if (!file.isOpen()) throw AnalyserFileError("Cannot open " + fileName);
    apeTag.readFromFile(fileName);
    // The tag's bytes are not audio, so they are left out of every bitrate below; 0 when the file
    // has no APE tag.
    const int64_t tagSize = apeTag.exists ? apeTag.size : 0;

    std::string header;
    if (!file.readExact(0, 32, header)) return false;
    fileSize = file.size();
    bool found = false;
    if (header.compare(0, 4, "wvpk") == 0)
        found = readBlockHeader(header, tagSize);
    else if (header.compare(0, 4, "RIFF") == 0)
        found = readRiff(file, tagSize);
    if (!found) {
        // Not recognised: nothing of it is kept but the tag.
        TAPETag tag = std::move(apeTag);
        clear();
        apeTag = std::move(tag);
    }
    return found;
}

double TWAVPackfile::duration() const {
    // Returns 0 rather than dividing by zero when no rate is known.
    return sampleRate > 0 ? static_cast<double>(samples) / sampleRate : 0;
}

void TWAVPackfile::getTags(TagFrame& tags) const {
    getCascadeTags(nullptr, nullptr, &apeTag, tags);
}

bool TWAVPackfile::readBlockHeader(const std::string& header, int64_t tagSize) {
    const uint8_t* h = ubytes(header);
    version = le16(h + 8);
    const uint32_t total = le32(h + 12);
    const uint32_t flags = le32(h + 24);
    // Bits 23 to 26 of the flags; example: flags 0x04800000 give index 9, which is 44100 Hz.
    const uint32_t rateIndex = flags >> 23 & 0xF;
    sampleRate = rateIndex < kSampleRates.size() ? kSampleRates[rateIndex] : 44100;
    channels = (flags & kMonoFlag) ? 1 : 2;
    // A length the encoder never learnt is not a length (it would read as 27 hours).
    samples = total == kUnknownSamples ? 0 : total;
    // Example: 5,000,000 bytes with no tag over 200 seconds give 5,000,000 × 8 / 200 / 1000 = 200
    // kbit/s.
    if (duration() > 0) bitRate_ = static_cast<double>(fileSize - tagSize) * 8 / duration() / 1000;
    return true;
}

bool TWAVPackfile::readRiff(TagFileReader& file, int64_t tagSize) {
    std::string wave;
    if (!file.readExact(8, 4, wave) || wave != "WAVE") return false;
    int64_t at = 12;
    int32_t bytesPerSecond = 0;
    std::string chunk;
    // Walks the chunks from byte 12, one 8-byte heading at a time; the next chunk is taken to
    // start straight after the body, with no padding byte.
    while (file.readExact(at, 8, chunk)) {
        const uint32_t size = le32(ubytes(chunk) + 4);
        // Any chunk other than "fmt " or "data", a "fmt " chunk shorter than 16 bytes, or a zero
        // size ends the walk without a result.
        if (size == 0) break;
        const int64_t body = at + 8;
        if (chunk.compare(0, 4, "fmt ") == 0 && size >= 16) {
            std::string fmt;
            if (!file.readExact(body, 16, fmt)) return false;
            channels = le16(ubytes(fmt) + 2);
            sampleRate = static_cast<int32_t>(le32(ubytes(fmt) + 4));
            bytesPerSecond = static_cast<int32_t>(le32(ubytes(fmt) + 8));
            // Bytes per second divided by 125 equals bits per second divided by 1000; example:
            // 176400 gives 1411.2 kbit/s.
            bitRate_ = bytesPerSecond / 125.0;
        } else if (chunk.compare(0, 4, "data") == 0) {
            std::string wv;
            // The data chunk must open with a "wvpk" block header of at least 36 bytes, or the
            // file is refused.
            if (!file.readExact(body, 36, wv) || wv.compare(0, 4, "wvpk") != 0) return false;
            const uint8_t* h = ubytes(wv);
            version = le16(h + 8);
            samples = le32(h + 16);
            // Without a usable "fmt " chunk before the data, 44100 Hz is assumed.
            if (sampleRate <= 0) sampleRate = 44100;
            if (duration() > 0) {
                // The 32-bit value 4 bytes into the block header is subtracted too; the bitrate is
                // clamped to 0 should the remainder be negative.
                const int64_t audio = fileSize - tagSize - int64_t{le32(h + 4)};
                bitRate_ =
                    std::max<double>(0, static_cast<double>(audio) * 8 / (duration() * 1000));
            }
            return true;
        } else {
            break;
        }
        at = body + size;
    }
    // Also reached when the file ends before any data chunk is found.
    return false;
}

}  // namespace sonomorph
