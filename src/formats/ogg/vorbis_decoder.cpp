/*
 * Wraps libvorbisfile behind open, read and close functions. vbDecOpen owns the library state
 * through a File whose destructor calls ov_clear. vbDecRead decodes into the caller's buffer and
 * updates the position and hole count, and vbDecClose drops the state.
 */
#include "formats/ogg/vorbis_decoder.h"

#include <vorbis/vorbisfile.h>

namespace sonomorph {

namespace {

// Holes (lost pages) are reported one by one; this many in a row means nothing follows.
constexpr int kMaxHolesInARow = 1000;

}  // namespace

struct VorbisDecContext::File {
    File() = default;
    ~File() {
        if (open) ov_clear(&state);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    OggVorbis_File state{};
    bool open = false;
};

VorbisDecContext::VorbisDecContext() = default;
VorbisDecContext::~VorbisDecContext() = default;

int32_t vbDecOpen(VorbisDecContext& context, const std::string& path) {
    vbDecClose(context);
    // Built before opening, so any early return after ov_fopen still clears the library state
    // through the File destructor.
    auto file = std::make_unique<VorbisDecContext::File>();
    if (ov_fopen(path.c_str(), &file->state) != 0) return 1;
    file->open = true;
    OggVorbis_File* vf = &file->state;
    const vorbis_info* first = ov_info(vf, 0);
    if (!first) return 1;
    // Every link of a chained file must match the first link's channel count and rate.
    for (long link = 1; link < ov_streams(vf); ++link) {
        const vorbis_info* info = ov_info(vf, static_cast<int>(link));
        if (!info || info->channels != first->channels || info->rate != first->rate) return 1;
    }
    context.channels = first->channels;
    context.sampleRate = static_cast<int32_t>(first->rate);
    // -1 asks for the total of all links; the library returns a negative error code for an
    // unseekable file.
    context.total = ov_pcm_total(vf, -1);
    context.position = 0;
    context.holes = 0;
    context.file_ = std::move(file);
    return 0;
}

int32_t vbDecRead(VorbisDecContext& context, uint8_t* buffer, int32_t capacity, int32_t& bytes) {
    bytes = 0;
    if (!context.file_) return 1;
    OggVorbis_File* vf = &context.file_->state;
    for (int holes = 0; holes < kMaxHolesInARow; ++holes) {
        int section = 0;
        // Arguments ask for little-endian, 2-byte, signed samples.
        const long n = ov_read(vf, reinterpret_cast<char*>(buffer), capacity, 0, 2, 1, &section);
        if (n == OV_HOLE) {
            ++context.holes;
            continue;
        }
        if (n <= 0) return 1;
        bytes = static_cast<int32_t>(n);
        context.position = ov_pcm_tell(vf);
        return 0;
    }
    return 1;
}

void vbDecClose(VorbisDecContext& context) { context.file_.reset(); }

}  // namespace sonomorph
