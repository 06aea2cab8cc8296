/*
 * Decodes TwinVQ audio through FFmpeg into 16-bit little-endian interleaved PCM. The constructor
 * opens the file with the VQF demuxer and picks the best audio stream. It keeps a decoder only for
 * TwinVQ with one or two channels and a positive rate, and isOpen reflects that. vqfdecode pulls
 * frames through decodeFrame, which converts float samples into the pending byte queue, then hands
 * out whole sample frames from it. Bytes that do not fit wait in pending_ for the next call.
 */
#include "formats/vqf/vqf_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/reader.h"
#include "media/ffmpeg.h"

namespace sonomorph {

namespace {

// FFmpeg's own float to 16-bit step: scale, round to nearest, clip.
int16_t toS16(float v) {
    // For example 0.5f gives 16384, 1.0f gives 32768 clipped to 32767, and -1.0f gives -32768.
    return static_cast<int16_t>(std::clamp(std::lrint(v * 32768.0f), -32768L, 32767L));
}

class TwinVQDecoder final : public VQFdecoder {
  public:
    explicit TwinVQDecoder(const std::string& fileName);

    bool isOpen() const override { return codec_ != nullptr; }
    int32_t channels() const override { return channelCount_; }
    int32_t sampleRate() const override { return rate_; }
    int32_t vqfdecode(uint8_t* buffer, int32_t capacity) override;

  private:
    /// Decodes the next frame into Pending; false at the end of the stream.
    bool decodeFrame();

    av::InputPtr format_;
    av::CodecPtr codec_;
    av::FramePtr frame_;
    std::unique_ptr<av::FrameDecoder> decoder_;
    int streamIndex_ = -1;
    int32_t channelCount_ = 0;
    int32_t rate_ = 0;
    bool ended_ = false;
    std::vector<uint8_t> pending_;  // decoded PCM not yet handed out
    size_t pendingAt_ = 0;
};

TwinVQDecoder::TwinVQDecoder(const std::string& fileName) {
    if (av::openFile(fileName, "vqf", format_, av_find_input_format("vqf")) < 0) return;
    if (avformat_find_stream_info(format_.get(), nullptr) < 0) return;
    streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex_ < 0) return;
    const AVStream& stream = *format_->streams[streamIndex_];
    // Other codecs in a VQF container are refused, leaving codec_ null so isOpen is false.
    if (stream.codecpar->codec_id != AV_CODEC_ID_TWINVQ) return;
    av::CodecPtr codec;
    frame_.reset(av_frame_alloc());
    if (!frame_ || av::openDecoder(stream, codec) != av::OpenResult::Ok) return;
    channelCount_ = codec->ch_layout.nb_channels;
    rate_ = codec->sample_rate;
    // Only mono or stereo with a known rate is accepted; codec_ is set only after this check, so
    // any failure above leaves the decoder closed.
    if (channelCount_ < 1 || channelCount_ > 2 || rate_ <= 0) return;
    codec_ = std::move(codec);
    decoder_ = std::make_unique<av::FrameDecoder>(codec_.get(), av::FrameDecoder::Damage::Skip);
}

bool TwinVQDecoder::decodeFrame() {
    switch (decoder_->next(format_.get(), streamIndex_, frame_.get())) {
        case av::DecodeStatus::End:
            return false;
        case av::DecodeStatus::Failed:
            throw ReaderError("The TwinVQ stream is damaged");
        case av::DecodeStatus::Frame:
            break;
    }
    const AVFrame& f = *frame_;
    const auto format = static_cast<AVSampleFormat>(f.format);
    // The byte size per sample assumes float input and the channel count fixed at open, so a
    // change is refused rather than misread.
    if (f.ch_layout.nb_channels != channelCount_ ||
        (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT)) {
        av_frame_unref(frame_.get());
        throw ReaderError("The TwinVQ stream changed its layout");
    }
    const size_t samples = static_cast<size_t>(std::max(f.nb_samples, 0));
    const size_t start = pending_.size();
    // Appends after the bytes not yet handed out, two bytes per sample per channel; for example
    // 1024 stereo samples add 4096 bytes.
    pending_.resize(start + samples * static_cast<size_t>(channelCount_) * 2);
    uint8_t* out = pending_.data() + start;
    for (size_t i = 0; i < samples; ++i)
        for (int c = 0; c < channelCount_; ++c) {
            const float v =
                format == AV_SAMPLE_FMT_FLTP
                    ? reinterpret_cast<const float*>(f.extended_data[c])[i]
                    : reinterpret_cast<const float*>(f.extended_data[0])[i * channelCount_ + c];
            // Stored low byte first, so the PCM is little-endian.
            const auto s = static_cast<uint16_t>(toS16(v));
            *out++ = static_cast<uint8_t>(s & 0xFF);
            *out++ = static_cast<uint8_t>(s >> 8);
        }
    av_frame_unref(frame_.get());
    return true;
}

int32_t TwinVQDecoder::vqfdecode(uint8_t* buffer, int32_t capacity) {
    if (!codec_ || capacity <= 0) return 0;
    const auto room = static_cast<size_t>(capacity);
    // Decodes until the queue holds at least capacity bytes or the stream ends. Consumed bytes are
    // dropped first so the queue does not keep growing.
    while (!ended_ && pending_.size() - pendingAt_ < room) {
        if (pendingAt_ > 0) {
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
            pendingAt_ = 0;
        }
        if (!decodeFrame()) ended_ = true;
    }
    const size_t frameBytes = static_cast<size_t>(channelCount_) * 2;
    size_t give = std::min(room, pending_.size() - pendingAt_);
    // Rounds down to whole sample frames: stereo frames are 4 bytes, so a capacity of 4099 gives
    // 4096 and the rest stays queued.
    give -= give % frameBytes;
    if (give > 0) std::memcpy(buffer, pending_.data() + pendingAt_, give);
    pendingAt_ += give;
    // Returns 0 when the stream has ended with less than one sample frame left, or when capacity
    // is below one frame.
    return static_cast<int32_t>(give);
}

}  // namespace

std::unique_ptr<VQFdecoder> openVQFdecoder(const std::string& fileName) {
    return std::make_unique<TwinVQDecoder>(fileName);
}

}  // namespace sonomorph
