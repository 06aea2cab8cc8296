/*
 * Sets up one FFmpeg encoder, one muxer and one output file from EncoderSettings, then passes the
 * encoder's packets on to the muxer. open must succeed before allocFrame, encode or writePacket,
 * which use codec_, stream_ and muxer_. A writer then ends with encode(nullptr) to drain the
 * encoder and finish to write the trailer and close the file.
 */
#include "media/encoder_output.h"

namespace sonomorph::av {

EncoderOpen EncoderOutput::open(const std::string& path, const EncoderSettings& settings) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(settings.encoder);
    if (!encoder) return EncoderOpen::NoEncoder;
    codec_.reset(avcodec_alloc_context3(encoder));
    packet_.reset(av_packet_alloc());
    if (!codec_ || !packet_) return EncoderOpen::NoEncoder;
    codec_->sample_fmt = settings.sampleFormat;
    codec_->sample_rate = settings.sampleRate;
    codec_->bit_rate = settings.bitRate;
    codec_->profile = settings.profile;
    // A time base of one sample frame, so frame pts count sample frames.
    codec_->time_base = AVRational{1, settings.sampleRate};
    // The mask is used only when it converts and names exactly `channels` speakers. A mask of 0,
    // one FFmpeg rejects, or one naming 6 speakers for 2 channels all give the default layout of
    // `channels`.
    if (settings.channelMask == 0 ||
        av_channel_layout_from_mask(&codec_->ch_layout, settings.channelMask) < 0 ||
        codec_->ch_layout.nb_channels != settings.channels)
        av_channel_layout_default(&codec_->ch_layout, settings.channels);

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, settings.muxer, nullptr) < 0 || !raw)
        return EncoderOpen::NoMuxer;
    muxer_.reset(raw);
    // Containers such as MP4 carry the decoder configuration once, not in each frame.
    if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* encoderOptions = nullptr;
    for (const auto& [name, value] : settings.encoderOptions)
        av_dict_set(&encoderOptions, name, value.c_str(), 0);
    const int opened = avcodec_open2(codec_.get(), encoder, &encoderOptions);
    // An option the encoder left over is one it does not have: not the output asked for.
    const bool unknownOption = av_dict_count(encoderOptions) > 0;
    av_dict_free(&encoderOptions);
    if (opened < 0 || unknownOption) return EncoderOpen::EncoderRefused;

    // The stream's parameters are copied only after the encoder is open, so they carry what
    // opening produced.
    stream_ = avformat_new_stream(muxer_.get(), nullptr);
    if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, codec_.get()) < 0)
        return EncoderOpen::NoMuxer;
    if (settings.streamId != 0) stream_->id = settings.streamId;
    stream_->time_base = codec_->time_base;

    // The file has to exist before avformat_write_header, which writes into it.
    if (createFile(path, *muxer_) < 0) return EncoderOpen::NoFile;
    AVDictionary* options = nullptr;
    for (const auto& [name, value] : settings.muxerOptions)
        av_dict_set_int(&options, name, value, 0);
    const int header = avformat_write_header(muxer_.get(), &options);
    av_dict_free(&options);
    return header < 0 ? EncoderOpen::HeaderRefused : EncoderOpen::Ok;
}

// Unreffing first lets one frame be reused on every call; its buffer is allocated afresh for
// `samples`.
bool EncoderOutput::allocFrame(AVFrame& frame, int samples) const {
    av_frame_unref(&frame);
    frame.format = codec_->sample_fmt;
    frame.sample_rate = codec_->sample_rate;
    frame.nb_samples = samples;
    return av_channel_layout_copy(&frame.ch_layout, &codec_->ch_layout) >= 0 &&
           av_frame_get_buffer(&frame, 0) >= 0;
}

bool EncoderOutput::encode(const AVFrame* frame, int64_t& bytes, int64_t& packets) {
    if (avcodec_send_frame(codec_.get(), frame) < 0) return false;
    for (;;) {
        const int rc = avcodec_receive_packet(codec_.get(), packet_.get());
        // EAGAIN means the encoder needs more input, and EOF follows a null frame once everything
        // is out; both end the call successfully.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        // Counted before writing, because the muxer takes the packet's data.
        bytes += packet_->size;
        ++packets;
        if (!writePacket(*packet_)) return false;
    }
}

bool EncoderOutput::writePacket(AVPacket& packet) {
    // The muxer may change the stream's time base while writing the header, so each packet is
    // rescaled from the encoder's 1/sampleRate.
    av_packet_rescale_ts(&packet, codec_->time_base, stream_->time_base);
    packet.stream_index = stream_->index;
    // The muxer takes the packet's reference, also when it fails.
    return av_interleaved_write_frame(muxer_.get(), &packet) >= 0;
}

bool EncoderOutput::finish() {
    // A null muxer means open stopped before creating one or finish already ran. The reset below
    // closes the file through OutputCloser.
    if (!muxer_) return false;
    const bool written = av_write_trailer(muxer_.get()) >= 0;
    muxer_.reset();
    return written;
}

void fillFromS16(AVFrame& frame, const int16_t* pcm, int samples) {
    const int channels = frame.ch_layout.nb_channels;
    for (int ch = 0; ch < channels; ++ch) {
        auto* plane = reinterpret_cast<float*>(frame.extended_data[ch]);
        for (int i = 0; i < frame.nb_samples; ++i)
            plane[i] = i < samples ? pcm[static_cast<size_t>(i) * channels + ch] / 32768.0f : 0.0f;
    }
}

}  // namespace sonomorph::av
