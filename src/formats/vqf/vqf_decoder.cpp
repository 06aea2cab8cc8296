#include "formats/vqf/vqf_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/reader.h"

namespace sonomorph {

namespace {

// FFmpeg's own float to 16-bit step: scale, round to nearest, clip.
int16_t toS16(float v) {
    return static_cast<int16_t>(std::clamp(std::lrint(v * 32768.0f), -32768L, 32767L));
}

}  // namespace

VQFdecoder::VQFdecoder(const std::string& fileName) {
    if (av::openFile(fileName, "vqf", Format, av_find_input_format("vqf")) < 0) return;
    if (avformat_find_stream_info(Format.get(), nullptr) < 0) return;
    StreamIndex = av_find_best_stream(Format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (StreamIndex < 0) return;
    const AVStream& stream = *Format->streams[StreamIndex];
    if (stream.codecpar->codec_id != AV_CODEC_ID_TWINVQ) return;
    av::CodecPtr codec;
    Frame.reset(av_frame_alloc());
    if (!Frame || av::openDecoder(stream, codec) != av::OpenResult::Ok) return;
    ChannelCount = codec->ch_layout.nb_channels;
    Rate = codec->sample_rate;
    if (ChannelCount < 1 || ChannelCount > 2 || Rate <= 0) return;
    Codec = std::move(codec);
    Decoder = std::make_unique<av::FrameDecoder>(Codec.get(), av::FrameDecoder::Damage::Skip);
}

bool VQFdecoder::decodeFrame() {
    switch (Decoder->next(Format.get(), StreamIndex, Frame.get())) {
        case av::DecodeStatus::End:
            return false;
        case av::DecodeStatus::Failed:
            throw ReaderError("The TwinVQ stream is damaged");
        case av::DecodeStatus::Frame:
            break;
    }
    const AVFrame& f = *Frame;
    const auto format = static_cast<AVSampleFormat>(f.format);
    if (f.ch_layout.nb_channels != ChannelCount ||
        (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT)) {
        av_frame_unref(Frame.get());
        throw ReaderError("The TwinVQ stream changed its layout");
    }
    const size_t samples = static_cast<size_t>(std::max(f.nb_samples, 0));
    const size_t start = Pending.size();
    Pending.resize(start + samples * static_cast<size_t>(ChannelCount) * 2);
    uint8_t* out = Pending.data() + start;
    for (size_t i = 0; i < samples; ++i)
        for (int c = 0; c < ChannelCount; ++c) {
            const float v =
                format == AV_SAMPLE_FMT_FLTP
                    ? reinterpret_cast<const float*>(f.extended_data[c])[i]
                    : reinterpret_cast<const float*>(f.extended_data[0])[i * ChannelCount + c];
            const auto s = static_cast<uint16_t>(toS16(v));
            *out++ = static_cast<uint8_t>(s & 0xFF);
            *out++ = static_cast<uint8_t>(s >> 8);
        }
    av_frame_unref(Frame.get());
    return true;
}

int32_t VQFdecoder::vqfdecode(uint8_t* buffer, int32_t capacity) {
    if (!Codec || capacity <= 0) return 0;
    const auto room = static_cast<size_t>(capacity);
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
    give -= give % frameBytes;
    if (give > 0) std::memcpy(buffer, Pending.data() + PendingAt, give);
    PendingAt += give;
    return static_cast<int32_t>(give);
}

}  // namespace sonomorph
