/*
 * Implements the FFmpeg helpers: handle cleanup, channel-layout copies, resampling into a byte
 * vector, and file opening, where openFile and createFile both pass the name through fileUrl.
 * FrameDecoder runs the send/receive loop either by pulling packets from a demuxer (next and feed)
 * or by taking pushed packets (push); under Damage::Skip it counts refused input in rejected_.
 * AudioDecoding is used in order: findStream, then openDecoder, then next or countFrames.
 */
#include "media/ffmpeg.h"

#include <algorithm>

namespace sonomorph::av {

namespace {

// Consecutive decoder failures that took no input before a stream is given up.
constexpr int kMaxDecodeErrors = 256;

// The largest single allocation FFmpeg may make. No audio file needs more; a crafted
// header that asks the demuxer for gigabytes of tables (MP4 sample tables) fails at once
// instead of zeroing them for seconds.
constexpr size_t kMaxAllocation = size_t{256} << 20;

// The name as a URL of FFmpeg's file protocol, and the options that allow no other.
std::string fileUrl(const std::string& path, AVDictionary*& options) {
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return "file:" + path;
}

}  // namespace

void OutputCloser::operator()(AVFormatContext* p) const {
    if (!p) return;
    // Muxers flagged AVFMT_NOFILE never had a pb opened, so only the others close one.
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE)) avio_closep(&p->pb);
    avformat_free_context(p);
}

void ChannelLayout::assign(const AVChannelLayout& from) {
    // What layout_ held is released before the copy replaces it. If the copy fails, the default
    // layout of the same channel count stands in.
    av_channel_layout_uninit(&layout_);
    if (av_channel_layout_copy(&layout_, &from) < 0)
        av_channel_layout_default(&layout_, from.nb_channels);
}

void ChannelLayout::assignDefault(int channels) {
    av_channel_layout_uninit(&layout_);
    av_channel_layout_default(&layout_, channels);
}

void ChannelLayout::assignOrdered(const AVChannelLayout& from, int fallbackChannels) {
    // Example: an unspecified order with 2 channels gives the default stereo layout, and a layout
    // stating 0 channels gives the default of fallbackChannels.
    if (from.order == AV_CHANNEL_ORDER_UNSPEC || from.nb_channels <= 0)
        assignDefault(from.nb_channels > 0 ? from.nb_channels : fallbackChannels);
    else
        assign(from);
}

SwrPtr makeResampler(const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate,
                     const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate) {
    SwrContext* raw = nullptr;
    // This FFmpeg takes the layouts by non-const pointer but only reads them.
    const int rc =
        swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate,
                            const_cast<AVChannelLayout*>(&inLayout), inFormat, inRate, 0, nullptr);
    // Wrapped before any check, so the context is freed on every failure path, a failed swr_init
    // included.
    SwrPtr swr(raw);
    if (rc < 0 || !swr || swr_init(swr.get()) < 0) return nullptr;
    return swr;
}

int appendResampled(SwrContext* swr, const uint8_t* const* input, int samples, size_t frameBytes,
                    std::vector<uint8_t>& out) {
    // room is FFmpeg's upper bound on what `samples` of input plus anything already buffered can
    // yield. A value of 0 or a negative error is returned as it is, with nothing appended.
    const int room = swr_get_out_samples(swr, samples);
    if (room <= 0) return room;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(room) * frameBytes);
    uint8_t* target = out.data() + start;
    const int made = swr_convert(swr, &target, room, const_cast<const uint8_t**>(input), samples);
    // The vector grows by the bound, then shrinks to what was made. With room 1100, frameBytes 4
    // and made 1024, it grows by 4400 bytes and keeps 4096. A negative result leaves it as it was.
    out.resize(start + static_cast<size_t>(std::max(made, 0)) * frameBytes);
    return made;
}

int openFile(const std::string& path, const std::string& demuxers, InputPtr& out,
             const AVInputFormat* forced) {
    // Runs once, on the first openFile, and applies to the whole process. The comma expression
    // makes av_max_alloc(kMaxAllocation) the static's initialiser, which caps later FFmpeg
    // allocations at 256 << 20 bytes, that is 256 MiB.
    static const bool limited = (av_max_alloc(kMaxAllocation), true);
    (void)limited;
    AVDictionary* options = nullptr;
    const std::string url = fileUrl(path, options);
    // Only the demuxers in the list may probe or read this file.
    av_dict_set(&options, "format_whitelist", demuxers.c_str(), 0);
    AVFormatContext* raw = nullptr;
    const int rc = avformat_open_input(&raw, url.c_str(), forced, &options);
    av_dict_free(&options);
    // On failure nothing is owned, and `out` keeps what it held.
    if (rc < 0) return rc;
    out.reset(raw);
    return 0;
}

int createFile(const std::string& path, AVFormatContext& muxer) {
    AVDictionary* options = nullptr;
    const std::string url = fileUrl(path, options);
    const int rc = avio_open2(&muxer.pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    return rc;
}

OpenResult openDecoder(const AVStream& stream, CodecPtr& out) {
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!decoder) return OpenResult::NoDecoder;
    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream.codecpar) < 0)
        return OpenResult::NoMemory;
    // The stream's time base tells the decoder what unit the packet timestamps are in.
    codec->pkt_timebase = stream.time_base;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return OpenResult::Refused;
    out = std::move(codec);
    return OpenResult::Ok;
}

FrameDecoder::FrameDecoder(AVCodecContext* codec, Damage damage)
    : codec_(codec), damage_(damage), packet_(av_packet_alloc()) {}

DecodeStatus FrameDecoder::next(AVFormatContext* input, int stream, AVFrame* frame) {
    // Cleared on each call, so readFailed describes only this call's failure.
    readFailed_ = false;
    if (!packet_) return DecodeStatus::Failed;
    for (;;) {
        const int rc = avcodec_receive_frame(codec_, frame);
        if (rc == 0) {
            errorsInARow_ = 0;
            return DecodeStatus::Frame;
        }
        // After draining, EAGAIN can only mean nothing is left, so it ends the stream like EOF.
        if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && draining_)) return DecodeStatus::End;
        if (rc == AVERROR(EAGAIN)) {
            if (!feed(input, stream)) return DecodeStatus::Failed;
            continue;
        }
        // Any other error fails the stream under Fail. Under Skip it is counted and receiving is
        // retried. errorsInARow_ resets only when a frame comes out, so the 257th error in a row
        // fails the stream.
        if (damage_ == Damage::Fail) return DecodeStatus::Failed;
        ++rejected_;
        if (++errorsInARow_ > kMaxDecodeErrors) return DecodeStatus::Failed;
    }
}

// Sends the next packet of `stream`, or the end marker after the last one.
bool FrameDecoder::feed(AVFormatContext* input, int stream) {
    for (;;) {
        const int rc = av_read_frame(input, packet_.get());
        if (rc < 0) {
            // Under Skip a read error is treated as the end of the input; under Fail it fails, and
            // readFailed reports why.
            if (rc != AVERROR_EOF && damage_ == Damage::Fail) {
                readFailed_ = true;
                return false;
            }
            // The end of the input, or a read error taken as one: drain the decoder.
            avcodec_send_packet(codec_, nullptr);
            draining_ = true;
            return true;
        }
        // Packets of other streams are dropped here as well.
        if (packet_->stream_index != stream) {
            av_packet_unref(packet_.get());
            continue;
        }
        const int sent = avcodec_send_packet(codec_, packet_.get());
        av_packet_unref(packet_.get());
        // A send that fails with anything other than EAGAIN is counted, and that packet is lost;
        // next then tries to receive again.
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            if (damage_ == Damage::Fail) return false;
            ++rejected_;  // a damaged packet is dropped; the next one follows
        }
        return true;
    }
}

bool FrameDecoder::push(const AVPacket* packet, AVFrame* frame,
                        const std::function<bool(const AVFrame&)>& sink) {
    const int sent = avcodec_send_packet(codec_, packet);
    // Running out of memory fails even under Skip.
    if (sent == AVERROR(ENOMEM)) return false;
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        // A refused end marker, or any refusal under Fail, fails. Under Skip a refused packet is
        // counted, and no frames are received for it.
        if (!packet || damage_ == Damage::Fail) return false;
        ++rejected_;
        return true;
    }
    for (;;) {
        const int rc = avcodec_receive_frame(codec_, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc == AVERROR(ENOMEM)) return false;
        // Under Skip, receive errors are counted and receiving is retried, as in next.
        if (rc < 0) {
            if (damage_ == Damage::Fail) return false;
            ++rejected_;
            continue;
        }
        // Each frame is unreffed once the sink returns, whatever it answered, so the sink cannot
        // keep the frame's data past the call.
        const bool taken = sink(*frame);
        av_frame_unref(frame);
        if (!taken) return false;
    }
}

bool AudioDecoding::findStream(InputPtr input) {
    // input_ takes the input even when no audio stream is found.
    input_ = std::move(input);
    if (!input_ || avformat_find_stream_info(input_.get(), nullptr) < 0) return false;
    index_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index_ < 0) return false;
    // Streams marked AVDISCARD_ALL may have their packets dropped by the demuxer before feed sees
    // them.
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (static_cast<int>(i) != index_) input_->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

OpenResult AudioDecoding::openDecoder() {
    if (const OpenResult rc = av::openDecoder(stream(), codec_); rc != OpenResult::Ok) return rc;
    frame_.reset(av_frame_alloc());
    if (!frame_) return OpenResult::NoMemory;
    // Decoding through AudioDecoding always skips damage.
    decoder_ = std::make_unique<FrameDecoder>(codec_.get(), FrameDecoder::Damage::Skip);
    return OpenResult::Ok;
}

int64_t AudioDecoding::countFrames(int rate) {
    int64_t frames = 0;
    while (next() == DecodeStatus::Frame) {
        if (frame_->sample_rate > 0)
            frames += av_rescale(frame_->nb_samples, rate, frame_->sample_rate);
        av_frame_unref(frame_.get());
    }
    return frames;
}

}  // namespace sonomorph::av
