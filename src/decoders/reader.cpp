/*
 * Maps the integer bit depths 8, 16, 24 and 32 to sample type codes, and anything else to
 * kSampleNone, and extracts a file name's extension.
 */
#include "decoders/reader.h"

namespace sonomorph {

int32_t TBasicDecoder::integerSampleType(int32_t bits) {
    switch (bits) {
        case 8:
            return kSampleU8;
        case 16:
            return kSampleS16;
        case 24:
            return kSampleS24;
        case 32:
            return kSampleS32;
        default:
            return kSampleNone;
    }
}

std::string fileExtension(std::string_view fileName) {
    const auto slash = fileName.find_last_of('/');
    const auto base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    // Only the part after the last slash is searched: "/a.b/Song.FLAC" gives ".flac", and
    // "/a.b/song" gives an empty string.
    if (dot == std::string_view::npos) return {};
    std::string ext(base.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace sonomorph
