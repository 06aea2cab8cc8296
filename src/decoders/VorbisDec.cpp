/*
 * Reads Ogg Vorbis files through libvorbisfile into a caller's buffer. vbDecOpen fills the
 * context's layout, length and position, vbDecRead decodes the next piece as 16-bit signed
 * little-endian PCM, and vbDecClose frees the file. Each function returns 0 on success and 1
 * otherwise.
 */
#include "decoders/VorbisDec.h"

namespace sonomorph {

namespace {

// Holes (lost pages) are reported one by one; this many in a row means nothing follows.
constexpr int kMaxHolesInARow = 1000;

}  // namespace

VorbisDecContext::~VorbisDecContext() { vbDecClose(*this); }

int32_t vbDecOpen(VorbisDecContext& context, const std::string& path) {
    // Closing first lets a context be opened again without keeping its previous file.
    vbDecClose(context);
    if (ov_fopen(path.c_str(), &context.file_) != 0) return 1;
    // Set as soon as ov_fopen succeeds, so that each refusal below releases the file through
    // vbDecClose.
    context.open_ = true;
    const vorbis_info* first = ov_info(&context.file_, 0);
    if (!first) {
        vbDecClose(context);
        return 1;
    }
    for (long link = 1; link < ov_streams(&context.file_); ++link) {
        const vorbis_info* info = ov_info(&context.file_, static_cast<int>(link));
        // A chained file whose links differ in channels or rate would change the PCM layout
        // partway through, so the whole file is refused.
        if (!info || info->channels != first->channels || info->rate != first->rate) {
            vbDecClose(context);
            return 1;
        }
    }
    context.channels = first->channels;
    context.sampleRate = static_cast<int32_t>(first->rate);
    context.total = ov_pcm_total(&context.file_, -1);
    context.position = 0;
    return 0;
}

int32_t vbDecRead(VorbisDecContext& context, uint8_t* buffer, int32_t capacity, int32_t& bytes) {
    bytes = 0;
    if (!context.open_) return 1;
    for (int holes = 0; holes < kMaxHolesInARow; ++holes) {
        int section = 0;
        const long n =
            ov_read(&context.file_, reinterpret_cast<char*>(buffer), capacity, 0, 2, 1, &section);
        if (n == OV_HOLE) continue;
        // Zero marks the end of the stream and a negative value an error; both stop the reading
        // with 1.
        if (n <= 0) return 1;
        bytes = static_cast<int32_t>(n);
        context.position = ov_pcm_tell(&context.file_);
        return 0;
    }
    return 1;
}

void vbDecClose(VorbisDecContext& context) {
    if (!context.open_) return;
    ov_clear(&context.file_);
    context.open_ = false;
}

}  // namespace sonomorph
