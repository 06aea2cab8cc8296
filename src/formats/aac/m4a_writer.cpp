#include "formats/aac/m4a_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "formats/aac/mp4_info.h"

namespace sonomorph {

int32_t AACwriter::bitrateOf(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < kAACBitrates.size()
               ? kAACBitrates[static_cast<size_t>(index)] * 1000
               : 0;
}

std::unique_ptr<Twriter> AACwriter::Create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::make_unique<AACwriter>(path, config, format);
}

std::string iTunSMPB(uint32_t delay, uint32_t padding, uint64_t length) {
    char text[128];
    std::snprintf(text, sizeof text, " 00000000 %08" PRIX32 " %08" PRIX32 " %016" PRIX64, delay,
                  padding, length);
    std::string value = text;
    for (int i = 0; i < 8; ++i) value += " 00000000";
    return value;
}

AACwriter::AACwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : FileName(writerFileName(path, "m4a")), Channels(format.nChannels) {
    if (format.wBitsPerSample != 16) throw WriterError("Unable to initialize the encoder");
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) throw WriterError("Unable to AAC open encoder");
    Encoder.reset(avcodec_alloc_context3(codec));
    if (!Encoder) throw WriterError("Unable to AAC open encoder");
    if (format.nSamplesPerSec == 0 || format.nSamplesPerSec > 48000)
        throw WriterError("Unable to set the sample rate");
    if (Channels != 1 && Channels != 2) throw WriterError("Unable to set the channel mode");
    const int32_t bitrate = bitrateOf(config.aacbitrate);
    if (bitrate == 0) throw WriterError("Unable to set the bitrate");

    Encoder->sample_rate = static_cast<int>(format.nSamplesPerSec);
    Encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    Encoder->bit_rate = bitrate;
    Encoder->profile = FF_PROFILE_AAC_LOW;
    Encoder->time_base = AVRational{1, Encoder->sample_rate};
    av_channel_layout_default(&Encoder->ch_layout, Channels);

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "ipod", FileName.c_str()) < 0 || !raw)
        throw WriterError("Unable to create MP4 file");
    Muxer.reset(raw);
    // The MP4 sample description carries the decoder configuration, not each frame.
    if (Muxer->oformat->flags & AVFMT_GLOBALHEADER) Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(Encoder.get(), codec, nullptr) < 0)
        throw WriterError("Unable to initialize the encoder");
    FrameLength = Encoder->frame_size;
    if (FrameLength <= 0) throw WriterError("Unable to get the encoder info");

    Stream = avformat_new_stream(Muxer.get(), nullptr);
    if (!Stream || avcodec_parameters_from_context(Stream->codecpar, Encoder.get()) < 0)
        throw WriterError("Unable to create MP4 file");
    Stream->time_base = Encoder->time_base;
    if (avio_open(&Muxer->pb, FileName.c_str(), AVIO_FLAG_WRITE) < 0)
        throw WriterError("Unable to create MP4 file");
    // The edit list is counted in the movie's time scale: at the sample rate it can name
    // the last sample exactly (the default of 1000 rounds to milliseconds).
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", Encoder->sample_rate, 0);
    const int header = avformat_write_header(Muxer.get(), &options);
    av_dict_free(&options);
    if (header < 0) throw WriterError("Unable to create MP4 file");

    Frame.reset(av_frame_alloc());
    Packet.reset(av_packet_alloc());
    if (!Frame || !Packet) throw WriterError("Unable to initialize the encoder");
    Pending.reserve(static_cast<size_t>(FrameLength) * Channels * 2);
}

AACwriter::~AACwriter() { finishQuietly(); }

int32_t AACwriter::Write(const uint8_t* data, int32_t size) {
    if (size <= 0) return 0;
    const size_t frameBytes = static_cast<size_t>(FrameLength) * Channels * 2;
    int32_t written = 0;
    size_t at = 0;
    const size_t total = static_cast<size_t>(size);
    // Complete a frame begun by the last call, then encode straight from the block.
    if (!Pending.empty()) {
        const size_t take = std::min(frameBytes - Pending.size(), total);
        Pending.insert(Pending.end(), data, data + take);
        at = take;
        if (Pending.size() < frameBytes) return 0;
        written += encode(reinterpret_cast<const int16_t*>(Pending.data()), FrameLength);
        Pending.clear();
    }
    std::vector<int16_t> aligned;
    for (; total - at >= frameBytes; at += frameBytes) {
        aligned.resize(frameBytes / 2);
        std::memcpy(aligned.data(), data + at, frameBytes);
        written += encode(aligned.data(), FrameLength);
    }
    Pending.insert(Pending.end(), data + at, data + total);
    return written;
}

int32_t AACwriter::encode(const int16_t* pcm, int samples) {
    if (pcm) {
        av_frame_unref(Frame.get());
        Frame->nb_samples = samples;
        Frame->format = AV_SAMPLE_FMT_FLTP;
        Frame->sample_rate = Encoder->sample_rate;
        if (av_channel_layout_copy(&Frame->ch_layout, &Encoder->ch_layout) < 0 ||
            av_frame_get_buffer(Frame.get(), 0) < 0)
            throw WriterError("Encoding failed");
        for (int c = 0; c < Channels; ++c) {
            auto* plane = reinterpret_cast<float*>(Frame->extended_data[c]);
            for (int i = 0; i < samples; ++i)
                plane[i] = static_cast<float>(pcm[static_cast<size_t>(i) * Channels + c]) *
                           (1.0f / 32768.0f);
        }
        Frame->pts = SamplesIn;
        SamplesIn += samples;
    }
    if (avcodec_send_frame(Encoder.get(), pcm ? Frame.get() : nullptr) < 0)
        throw WriterError("Encoding failed");
    return writePackets();
}

int32_t AACwriter::writePackets() {
    int32_t bytes = 0;
    for (;;) {
        const int rc = avcodec_receive_packet(Encoder.get(), Packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return bytes;
        if (rc < 0) throw WriterError("Encoding failed");
        bytes += Packet->size;
        SamplesOut += FrameLength;
        av_packet_rescale_ts(Packet.get(), Encoder->time_base, Stream->time_base);
        Packet->stream_index = Stream->index;
        // The muxer takes the packet's reference, also on failure.
        if (av_write_frame(Muxer.get(), Packet.get()) < 0) throw WriterError("Encoding failed");
    }
}

void AACwriter::Complete() {
    if (!Pending.empty()) {
        std::vector<int16_t> last(Pending.size() / 2);
        std::memcpy(last.data(), Pending.data(), last.size() * 2);
        const int samples = static_cast<int>(last.size() / static_cast<size_t>(Channels));
        Pending.clear();
        if (samples > 0) encode(last.data(), samples);
    }
    encode(nullptr, 0);
    if (av_write_trailer(Muxer.get()) < 0) throw WriterError("Encoding failed");
    Muxer.reset();  // closes the file
    const auto delay = static_cast<uint32_t>(Encoder->initial_padding);
    const int64_t padding = SamplesOut - delay - SamplesIn;
    const MP4ItemChange gapless{
        "----", "iTunSMPB",
        mp4TextData(iTunSMPB(delay, padding > 0 ? static_cast<uint32_t>(padding) : 0,
                             static_cast<uint64_t>(SamplesIn)))};
    if (!UpdateMP4Items(FileName, {gapless})) throw WriterError("Encoding failed");
}

}  // namespace sonomorph
