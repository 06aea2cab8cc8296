/*
 * Helpers shared by the readers and the decoder manager: the words for a sample type code and the
 * code for a bit depth, the progress share for readers that count delivered 16-bit PCM bytes, a
 * check that a name is a regular file, the damage text for a count of decoding errors, and a
 * file's extension. Each function stands alone and keeps no state.
 */
#include "formats/reader.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/rounding.h"

namespace sonomorph {

std::string sampletypename(int32_t sampleType) {
    switch (sampleType) {
        case kSampleNone:
            return "none (a bit depth no converter takes)";
        case kSampleU8:
            return "8-bit unsigned integer";
        case kSampleS16:
            return "16-bit integer";
        case kSampleS24:
            return "24-bit integer";
        case kSampleS32:
            return "32-bit integer";
        case kSampleFloat:
            return "32-bit float";
        default:
            return "unknown (" + std::to_string(sampleType) + ")";
    }
}

int32_t sampleTypeOf(int32_t bits, bool isFloat) {
    switch (bits) {
        case 8:
            return kSampleU8;
        case 16:
            return kSampleS16;
        case 24:
            return kSampleS24;
        case 32:
            return isFloat ? kSampleFloat : kSampleS32;
        default:
            return kSampleNone;
    }
}

void TBasicDecoder::measureProgress(int64_t deliveredBytes, double sampleRate, double seconds) {
    // Two bytes per sample, so 2 channels at 44100 Hz give 176400 bytes per second; 882000 bytes
    // delivered of a 10-second source make 5 seconds, which gives 50.
    const double bytesPerSecond = static_cast<double>(channels_) * sampleRate * 2;
    // A zero rate, zero channel count or zero length would divide by zero, so progress_ then keeps
    // its last value; min caps it at 100 when delivery runs past the stated length.
    if (bytesPerSecond > 0 && seconds > 0)
        progress_ = std::min(
            roundhalfeven(static_cast<double>(deliveredBytes) / bytesPerSecond / seconds * 100),
            100);
}

std::string nonregularreason(const std::string& fileName) {
    struct stat st {};
    // A failed stat (no such file) also returns empty, so the reader that tries to open the name
    // gives the reason.
    if (::stat(fileName.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return "not a regular file";
}

std::string decodingerrors(uint64_t count) {
    if (count == 0) return {};
    return std::to_string(count) + (count == 1 ? " decoding error" : " decoding errors");
}

std::string fileExtension(std::string_view fileName) {
    const auto slash = fileName.find_last_of('/');
    const auto base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    // The dot is searched for only in the part after the last slash, so "dir.v1/track" has no
    // extension and "dir.v1/Track.FLAC" gives ".flac".
    const auto dot = base.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(base.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace sonomorph
