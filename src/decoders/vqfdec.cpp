/*
 * Decodes VQF files through FFmpeg into 16-bit signed little-endian interleaved PCM. The
 * constructor allows only the file protocol and the vqf demuxer and picks the best audio stream.
 * It sets Codec only once a mono or stereo TwinVQ decoder is open, so any failed open leaves
 * vqfdecode returning 0. vqfdecode fills Pending through decodeFrame, which alternates between
 * taking frames from the decoder and feeding it packets, and it hands out whole frames from
 * PendingAt.
 */
#include "decoders/vqfdec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decoders/reader.h"

namespace sonomorph {

// The FFmpeg free functions take the pointer's address, so these deleters pass a local copy for
// unique_ptr to use.
void VQFdecoder::FormatClose::operator()(AVFormatContext* p) const { avformat_close_input(&p); }
void VQFdecoder::CodecFree::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void VQFdecoder::FrameFree::operator()(AVFrame* p) const { av_frame_free(&p); }
void VQFdecoder::PacketFree::operator()(AVPacket* p) const { av_packet_free(&p); }

namespace {

// Consecutive decoder refusals before a stream is given up.
constexpr int kMaxDecodeErrors = 64;

// FFmpeg's own float to 16-bit step: scale, round to nearest, clip.
int16_t toS16(float v) {
    // For example, 0.5 gives 16384, and 1.0 gives 32768, which is clipped to 32767.
    return static_cast<int16_t>(std::clamp(std::lrint(v * 32768.0f), -32768L, 32767L));
}

}  // namespace

VQFdecoder::VQFdecoder(const std::string& fileName) {
    // A file and the VQF demuxer only: a crafted name or file cannot reach anything else.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "vqf", 0);
    AVFormatContext* raw = nullptr;
    // The prefix makes the whole name a path under the file protocol.
    const std::string url = "file:" + fileName;
    const int rc = avformat_open_input(&raw, url.c_str(), av_find_input_format("vqf"), &options);
    // avformat_open_input leaves any options it did not use in the dictionary, so it is freed
    // either way.
    av_dict_free(&options);
    if (rc < 0) return;
    Format.reset(raw);
    if (avformat_find_stream_info(Format.get(), nullptr) < 0) return;
    StreamIndex = av_find_best_stream(Format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (StreamIndex < 0) return;
    const AVCodecParameters* par = Format->streams[StreamIndex]->codecpar;
    if (par->codec_id != AV_CODEC_ID_TWINVQ) return;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) return;
    // Held locally until every check passes; each early return frees it, leaving Codec empty.
    std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(decoder));
    Frame.reset(av_frame_alloc());
    Packet.reset(av_packet_alloc());
    if (!codec || !Frame || !Packet) return;
    if (avcodec_parameters_to_context(codec.get(), par) < 0) return;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return;
    ChannelCount = codec->ch_layout.nb_channels;
    Rate = codec->sample_rate;
    // Only mono or stereo with a positive rate is accepted; Codec stays empty otherwise.
    if (ChannelCount < 1 || ChannelCount > 2 || Rate <= 0) return;
    Codec = std::move(codec);
}

VQFdecoder::~VQFdecoder() = default;

bool VQFdecoder::decodeFrame() {
    int errors = 0;
    for (;;) {
        const int rc = avcodec_receive_frame(Codec.get(), Frame.get());
        if (rc == 0) {
            const AVFrame& f = *Frame;
            const auto format = static_cast<AVSampleFormat>(f.format);
            // A frame with a different channel count or a non-float format cannot be converted
            // with the layout already reported, so decoding stops.
            if (f.ch_layout.nb_channels != ChannelCount ||
                (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT)) {
                av_frame_unref(Frame.get());
                throw ReaderError("The TwinVQ stream changed its layout");
            }
            const size_t samples = static_cast<size_t>(std::max(f.nb_samples, 0));
            const size_t start = Pending.size();
            // Each sample of each channel takes two bytes: 1024 stereo samples append 4096 bytes.
            Pending.resize(start + samples * static_cast<size_t>(ChannelCount) * 2);
            uint8_t* out = Pending.data() + start;
            for (size_t i = 0; i < samples; ++i)
                for (int c = 0; c < ChannelCount; ++c) {
                    // Planar frames keep one array per channel; packed frames interleave all
                    // channels in the first array.
                    const float v = format == AV_SAMPLE_FMT_FLTP
                                        ? reinterpret_cast<const float*>(f.extended_data[c])[i]
                                        : reinterpret_cast<const float*>(
                                              f.extended_data[0])[i * ChannelCount + c];
                    const auto s = static_cast<uint16_t>(toS16(v));
                    *out++ = static_cast<uint8_t>(s & 0xFF);
                    *out++ = static_cast<uint8_t>(s >> 8);
                }
            av_frame_unref(Frame.get());
            return true;
        }
        if (rc == AVERROR_EOF) return false;
        // Other errors are counted within this call; more than kMaxDecodeErrors of them end the
        // stream with an exception.
        if (rc != AVERROR(EAGAIN)) {
            if (++errors > kMaxDecodeErrors) throw ReaderError("The TwinVQ stream is damaged");
            continue;
        }
        // Once the end marker has been sent, a request for more input cannot be met, so decoding
        // ends instead of looping.
        if (Draining) return false;
        // Feed the next packet of our stream, or the end marker.
        for (;;) {
            if (av_read_frame(Format.get(), Packet.get()) < 0) {
                // The null packet puts the decoder into draining, so frames it still holds come
                // out before AVERROR_EOF.
                avcodec_send_packet(Codec.get(), nullptr);
                Draining = true;
                break;
            }
            // Packets of other streams are dropped, and reading goes on until one of ours is sent.
            const bool ours = Packet->stream_index == StreamIndex;
            int sent = 0;
            if (ours) sent = avcodec_send_packet(Codec.get(), Packet.get());
            av_packet_unref(Packet.get());
            if (ours) {
                if (sent < 0 && sent != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors)
                    throw ReaderError("The TwinVQ stream is damaged");
                break;
            }
        }
    }
}

int32_t VQFdecoder::vqfdecode(uint8_t* buffer, int32_t capacity) {
    if (!Codec || capacity <= 0) return 0;
    const auto room = static_cast<size_t>(capacity);
    // Decodes until at least `capacity` unread bytes wait or the source has ended. Before each
    // frame, the consumed prefix is erased so that Pending does not grow without limit.
    while (!Ended && Pending.size() - PendingAt < room) {
        if (PendingAt > 0) {
            Pending.erase(Pending.begin(),
                          Pending.begin() + static_cast<std::ptrdiff_t>(PendingAt));
            PendingAt = 0;
        }
        if (!decodeFrame()) Ended = true;
    }
    const size_t frameBytes = static_cast<size_t>(ChannelCount) * 2;
    size_t give = std::min(room, Pending.size() - PendingAt);
    // Only whole frames are handed out: with capacity 4099 and stereo (4 bytes a frame), 4096
    // bytes go and the rest waits for the next call.
    give -= give % frameBytes;
    if (give > 0) std::memcpy(buffer, Pending.data() + PendingAt, give);
    PendingAt += give;
    return static_cast<int32_t>(give);
}

}  // namespace sonomorph
