#include "formats/flac/flac_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/channel_layout.h"
#include "formats/flac/flac_info.h"

namespace sonomorph {

// Room behind the comment block, as the flac command leaves: the tags written after the
// file is complete then fit in place instead of the whole file being copied.
constexpr unsigned kTagPadding = 8192;

// The encoder writes through callbacks into a file the writer owns: a buffer far larger
// than stdio's 4 KB, and the position kept here, so neither a write nor the encoder's
// question where each frame starts costs a system call.
struct FLACwriter::Stream {
    Stream() = default;
    ~Stream() {
        if (handle) {
            FLAC__stream_encoder_finish(handle);
            FLAC__stream_encoder_delete(handle);
        }
        // The encoder reads the metadata until it is finished.
        if (padding) FLAC__metadata_object_delete(padding);
        if (comments) FLAC__metadata_object_delete(comments);
        if (file) std::fclose(file);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    /// Opens the output; false when it cannot be made.
    bool open(const std::string& fileName) {
        file = std::fopen(fileName.c_str(), "wb");
        return file && std::setvbuf(file, buffer.data(), _IOFBF, buffer.size()) == 0;
    }
    /// Writes what is buffered and closes the output; false when any of it failed.
    bool close() {
        const bool ok = file && !std::ferror(file) && std::fclose(file) == 0;
        file = nullptr;
        return ok;
    }

    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*,
                                                const FLAC__byte bytes[], size_t size, uint32_t,
                                                uint32_t, void* self) {
        auto* s = static_cast<Stream*>(self);
        if (std::fwrite(bytes, 1, size, s->file) != size)
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        s->position += size;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                              void* self) {
        auto* s = static_cast<Stream*>(self);
        if (fseeko(s->file, static_cast<off_t>(offset), SEEK_SET) != 0)
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        s->position = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                              void* self) {
        *offset = static_cast<Stream*>(self)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    FLAC__StreamEncoder* const handle = FLAC__stream_encoder_new();
    FLAC__StreamMetadata* const padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    FLAC__StreamMetadata* comments = nullptr;
    FLAC__StreamMetadata* metadata[2] = {padding, nullptr};
    std::vector<char> buffer = std::vector<char>(size_t{1} << 18);
    std::FILE* file = nullptr;
    FLAC__uint64 position = 0;
};

namespace {

// FLAC's own channel order is that of the usual layouts (5.0 and 5.1 with side
// surrounds); as flac does, any other mask, rear surrounds too, is named in a comment.
bool flacOrderHolds(uint32_t mask, int32_t channels) {
    return mask == 0 || mask == defaultChannelMask(channels);
}

}  // namespace

std::unique_ptr<Twriter> FLACwriter::create(const std::string& path, const TConfig& config,
                                            const WaveFormatEx& format) {
    return std::make_unique<FLACwriter>(path, config, format);
}

FLACwriter::FLACwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : encoder_(std::make_unique<Stream>()) {
    if (!encoder_->handle) throw WriterError("Can not initialize FLAC encoder");
    fileName_ = writerFileName(path, "flac");
    channels_ = format.nChannels;
    bitsPerSample_ = format.wBitsPerSample;
    blockAlign_ = channels_ * (bitsPerSample_ / 8);
    // Only these widths are converted below; anything else would be encoded as noise.
    if (bitsPerSample_ != 8 && bitsPerSample_ != 16 && bitsPerSample_ != 24)
        throw WriterError("Can not initialize FLAC encoder");
    FLAC__StreamEncoder* e = encoder_->handle;
    FLAC__stream_encoder_set_verify(e, false);
    FLAC__stream_encoder_set_streamable_subset(e, !config.flacnonsubset);
    FLAC__stream_encoder_set_compression_level(e, static_cast<unsigned>(config.flaccompression));
    FLAC__stream_encoder_set_channels(e, static_cast<unsigned>(channels_));
    FLAC__stream_encoder_set_bits_per_sample(e, static_cast<unsigned>(bitsPerSample_));
    FLAC__stream_encoder_set_sample_rate(e, format.nSamplesPerSec);
    if (!encoder_->padding) throw WriterError("Can not initialize FLAC encoder");
    encoder_->padding->length = kTagPadding;
    unsigned blocks = 1;
    if (!flacOrderHolds(format.channelMask, channels_)) {
        // As flac does: the samples stay in the WAVE order of the mask the comment names.
        char item[64];
        std::snprintf(item, sizeof item, "%s=0x%04X", kFLACChannelMaskName.data(),
                      static_cast<unsigned>(format.channelMask));
        FLAC__StreamMetadata_VorbisComment_Entry entry{static_cast<FLAC__uint32>(std::strlen(item)),
                                                       reinterpret_cast<FLAC__byte*>(item)};
        encoder_->comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (!encoder_->comments ||
            !FLAC__metadata_object_vorbiscomment_append_comment(encoder_->comments, entry, true))
            throw WriterError("Can not initialize FLAC encoder");
        encoder_->metadata[0] = encoder_->comments;
        encoder_->metadata[1] = encoder_->padding;
        blocks = 2;
    }
    FLAC__stream_encoder_set_metadata(e, encoder_->metadata, blocks);
    if (!encoder_->open(fileName_) ||
        FLAC__stream_encoder_init_stream(e, Stream::write, Stream::seek, Stream::tell, nullptr,
                                         encoder_.get()) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw WriterError("Can not initialize FLAC encoder");
}

FLACwriter::~FLACwriter() { finishQuietly(); }

int32_t FLACwriter::write(const uint8_t* data, int32_t size) {
    if (size <= 0 || blockAlign_ == 0) return 0;
    const int32_t frames = size / blockAlign_;
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    values_.resize(count);
    FLAC__int32* out = values_.data();
    switch (bitsPerSample_) {
        case 8:
            for (size_t i = 0; i < count; ++i) out[i] = FLAC__int32{data[i]} - 128;
            break;
        case 16:
            for (size_t i = 0; i < count; ++i, data += 2)
                out[i] = static_cast<int16_t>(data[0] | data[1] << 8);
            break;
        default:  // 24: the third byte carries the sign
            for (size_t i = 0; i < count; ++i, data += 3)
                out[i] = static_cast<int32_t>(
                             static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) << 8) >>
                         8;
            break;
    }
    if (!FLAC__stream_encoder_process_interleaved(encoder_->handle, out,
                                                  static_cast<unsigned>(frames)))
        throw WriterError("Data write error");
    return 0;
}

void FLACwriter::complete() {
    // finish writes the last frames and the final stream information.
    bool ok = FLAC__stream_encoder_finish(encoder_->handle);
    ok = encoder_->close() && ok;
    encoder_.reset();
    if (!ok) throw WriterError("Data write error");
}

}  // namespace sonomorph
