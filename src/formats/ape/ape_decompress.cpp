/*
 * Serves the decompression half of the flat interface through FFmpeg. open forces the "ape"
 * demuxer, takes the first APE stream, opens a decoder and reads channels, bits, rate, length and
 * the version, level and flags words from extradata. getData pulls frames through nextFrame and
 * copies them with copySamples into interleaved packed bytes. frameUsed_ lets one decoded frame be
 * spread over several calls. A decoding error is stored in error_ and returned only by a call that
 * delivered no blocks. The c_ functions check their pointers and forward to these methods, handing
 * ownership of the Decompressor to the caller.
 */
#include "formats/ape/ape_decompress.h"

#include <algorithm>
#include <cstring>

#include "media/ffmpeg.h"

namespace sonomorph {

namespace ape {

/// One open file: demuxer, decoder and the part of the last decoded frame not yet handed
/// out. Used by one thread at a time.
class Decompressor {
  public:
    static std::unique_ptr<Decompressor> open(const char* fileName, int& error);

    int getData(uint8_t* out, int blocks, int& retrieved);
    int info(APE_DECOMPRESS_FIELDS field) const;

  private:
    Decompressor() = default;
    /// Makes a decoded frame available; false at the end or on an error (in error_).
    bool nextFrame();
    void copySamples(int first, int count, uint8_t* out) const;

    av::InputPtr format_;
    av::CodecPtr codec_;
    av::FramePtr frame_;
    std::unique_ptr<av::FrameDecoder> decoder_;
    int stream_ = -1;
    int channels_ = 0;
    int bits_ = 0;
    int sampleRate_ = 0;
    int version_ = 0;
    int level_ = 0;
    int flags_ = 0;
    int64_t totalBlocks_ = 0;
    int64_t delivered_ = 0;
    int frameUsed_ = 0;  // samples of frame_ already handed out
    bool ended_ = false;
    int error_ = APE_DECOMPRESS_SUCCESS;  // reported by the next call
};

std::unique_ptr<Decompressor> Decompressor::open(const char* fileName, int& error) {
    // Preset so that every early nullptr return below reports an invalid input file; only the last
    // step sets success.
    error = APE_DECOMPRESS_ERROR_INVALID_INPUT_FILE;
    std::unique_ptr<Decompressor> d(new Decompressor());

    // Only the Monkey's Audio demuxer, whatever the content looks like to others.
    const AVInputFormat* demuxer = av_find_input_format("ape");
    // The "ape" demuxer is forced rather than probed, so a file that merely looks like another
    // format is still read as Monkey's Audio.
    if (!demuxer || av::openFile(fileName, "ape", d->format_, demuxer) < 0) return nullptr;

    // The first stream whose codec is APE wins, and any later ones are ignored.
    for (unsigned i = 0; i < d->format_->nb_streams; ++i) {
        if (d->format_->streams[i]->codecpar->codec_id == AV_CODEC_ID_APE) {
            d->stream_ = static_cast<int>(i);
            break;
        }
    }
    if (d->stream_ < 0) return nullptr;
    const AVStream* st = d->format_->streams[d->stream_];
    const AVCodecParameters* par = st->codecpar;

    if (av::openDecoder(*st, d->codec_) != av::OpenResult::Ok) return nullptr;
    d->frame_.reset(av_frame_alloc());
    if (!d->frame_) return nullptr;
    d->decoder_ =
        std::make_unique<av::FrameDecoder>(d->codec_.get(), av::FrameDecoder::Damage::Fail);

    d->channels_ = d->codec_->ch_layout.nb_channels;
    d->bits_ = par->bits_per_coded_sample;
    d->sampleRate_ = par->sample_rate;
    // An unknown or negative duration becomes 0, which turns off getData's check for a file
    // shorter than its stated length.
    d->totalBlocks_ = st->duration > 0 ? st->duration : 0;
    // Three little-endian 16-bit words; for example, bytes 0x96 0x0F give 0x0F96 = 3990. Without
    // six bytes of extradata all three stay 0.
    if (par->extradata && par->extradata_size >= 6) {
        const uint8_t* x = par->extradata;
        d->version_ = x[0] | (x[1] << 8);
        d->level_ = x[2] | (x[3] << 8);
        d->flags_ = x[4] | (x[5] << 8);
    }
    // copySamples only knows how to write 8, 16 and 24-bit samples, so any other width is refused
    // here.
    if (d->channels_ < 1 || d->channels_ > 2 || d->sampleRate_ <= 0 ||
        (d->bits_ != 8 && d->bits_ != 16 && d->bits_ != 24))
        return nullptr;

    error = APE_DECOMPRESS_SUCCESS;
    return d;
}

bool Decompressor::nextFrame() {
    // Releases the previous frame's buffers before the decoder writes the next frame into the same
    // AVFrame.
    av_frame_unref(frame_.get());
    switch (decoder_->next(format_.get(), stream_, frame_.get())) {
        case av::DecodeStatus::Frame:
            frameUsed_ = 0;
            return true;
        case av::DecodeStatus::End:
            ended_ = true;
            return false;
        case av::DecodeStatus::Failed:
            break;
    }
    // A failure is reported as a read error when the demuxer could not read, and otherwise as an
    // undecodable frame.
    error_ = decoder_->readFailed() ? APE_DECOMPRESS_ERROR_IO_READ
                                    : APE_DECOMPRESS_ERROR_DECOMPRESSING_FRAME;
    return false;
}

void Decompressor::copySamples(int first, int count, uint8_t* out) const {
    const AVFrame* f = frame_.get();
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int width = av_get_bytes_per_sample(fmt);
    // Planar frames keep one plane per channel; interleaved ones have sample i of channel ch at
    // byte (i*channels+ch)*width, e.g. 16-bit stereo, i=3, ch=1 is at byte 14.
    for (int i = first; i < first + count; ++i) {
        for (int ch = 0; ch < channels_; ++ch) {
            const uint8_t* src = planar
                                     ? f->extended_data[ch] + size_t(i) * width
                                     : f->extended_data[0] + (size_t(i) * channels_ + ch) * width;
            // The output width follows the file's bits, not the frame's sample format; the 8 and
            // 16-bit cases copy the sample's first one or two bytes as they lie.
            switch (bits_) {
                case 8:
                    *out++ = src[0];
                    break;
                case 16:
                    *out++ = src[0];
                    *out++ = src[1];
                    break;
                default: {
                    // 24-bit samples come left-aligned in 32 bits.
                    int32_t v;
                    std::memcpy(&v, src, sizeof v);
                    // Drops the 8 padding bits, e.g. 0x12345600 becomes 0x123456, written out as
                    // 56 34 12.
                    v >>= 8;
                    *out++ = static_cast<uint8_t>(v);
                    *out++ = static_cast<uint8_t>(v >> 8);
                    *out++ = static_cast<uint8_t>(v >> 16);
                }
            }
        }
    }
}

int Decompressor::getData(uint8_t* out, int blocks, int& retrieved) {
    retrieved = 0;
    if (error_ != APE_DECOMPRESS_SUCCESS) return error_;
    // Bytes per block, e.g. 2 channels at 24 bits give 6.
    const int blockAlign = channels_ * bits_ / 8;
    while (retrieved < blocks) {
        // Drains what is left of the current frame first, then fetches another; the loop ends when
        // the request is met, at the end, or on an error.
        if (!ended_ && frame_->nb_samples > frameUsed_) {
            const int take = std::min(blocks - retrieved, frame_->nb_samples - frameUsed_);
            copySamples(frameUsed_, take, out + size_t(retrieved) * blockAlign);
            frameUsed_ += take;
            retrieved += take;
            continue;
        }
        if (ended_ || !nextFrame()) break;
    }
    delivered_ += retrieved;
    if (retrieved > 0) return APE_DECOMPRESS_SUCCESS;  // an error waits for the next call
    // Only a call that got nothing checks the length, e.g. stated 1000 blocks with 900 delivered
    // gives a read error, which then stays in error_ for every later call.
    if (error_ == APE_DECOMPRESS_SUCCESS && delivered_ < totalBlocks_)
        error_ = APE_DECOMPRESS_ERROR_IO_READ;  // the file ends before its stated length
    return error_;
}

int Decompressor::info(APE_DECOMPRESS_FIELDS field) const {
    switch (field) {
        case APE_INFO_FILE_VERSION:
            return version_;
        case APE_INFO_COMPRESSION_LEVEL:
            return level_;
        case APE_INFO_FORMAT_FLAGS:
            return flags_;
        case APE_INFO_SAMPLE_RATE:
            return sampleRate_;
        case APE_INFO_BITS_PER_SAMPLE:
            return bits_;
        case APE_INFO_BYTES_PER_SAMPLE:
            return bits_ / 8;
        case APE_INFO_CHANNELS:
            return channels_;
        case APE_INFO_BLOCK_ALIGN:
            return channels_ * bits_ / 8;
        case APE_DECOMPRESS_TOTAL_BLOCKS:
            // Clamped because the interface returns an int.
            return static_cast<int>(std::min<int64_t>(totalBlocks_, INT32_MAX));
    }
    return 0;
}

}  // namespace ape

APE_DECOMPRESS_HANDLE c_APEDecompress_Create(const char* fileName, int* errorCode) {
    int error = APE_DECOMPRESS_ERROR_INVALID_INPUT_FILE;
    std::unique_ptr<ape::Decompressor> d;
    // A null name never opens anything, so the preset invalid-input code is what the caller sees.
    if (fileName) d = ape::Decompressor::open(fileName, error);
    if (errorCode) *errorCode = error;
    // The caller now owns the object; on failure this is null.
    return d.release();
}

void c_APEDecompress_Destroy(APE_DECOMPRESS_HANDLE handle) { delete handle; }

int c_APEDecompress_GetData(APE_DECOMPRESS_HANDLE handle, char* buffer, int blocks,
                            int* retrieved) {
    int got = 0;
    // A null handle or buffer, or a negative count, gives invalid input with *retrieved set to 0.
    const int rc = handle && buffer && blocks >= 0
                       ? handle->getData(reinterpret_cast<uint8_t*>(buffer), blocks, got)
                       : APE_DECOMPRESS_ERROR_INVALID_INPUT_FILE;
    if (retrieved) *retrieved = got;
    return rc;
}

int c_APEDecompress_GetInfo(APE_DECOMPRESS_HANDLE handle, APE_DECOMPRESS_FIELDS field, int, int) {
    return handle ? handle->info(field) : 0;
}

}  // namespace sonomorph
