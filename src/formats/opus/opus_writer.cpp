#include "formats/opus/opus_writer.h"

#include <algorithm>
#include <array>

#include "formats/channel_layout.h"

namespace sonomorph {

namespace {

constexpr int kOpusRate = 48000;
constexpr int64_t kLeastBitrate = 6000;

// libopus's own names for the settings' choices.
constexpr std::array<const char*, 3> kVbrNames{"on", "constrained", "off"};
constexpr std::array<const char*, 3> kApplicationNames{"audio", "voip", "lowdelay"};

template <size_t N>
const char* choice(const std::array<const char*, N>& names, int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < N ? names[static_cast<size_t>(index)]
                                                        : nullptr;
}

}  // namespace

std::unique_ptr<Twriter> OPUSwriter::create(const std::string& path, const TConfig& config,
                                            const WaveFormatEx& format) {
    return std::make_unique<OPUSwriter>(path, config, format);
}

int64_t OPUSwriter::bitrateOf(int32_t kbitPerPair, int channels) {
    return std::max<int64_t>(int64_t{kbitPerPair} * 1000 * channels / 2, kLeastBitrate);
}

OPUSwriter::OPUSwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : fileName_(writerFileName(path, "opus")) {
    const int channels = format.nChannels;
    const char* vbr = choice(kVbrNames, config.opusmode);
    const char* application = choice(kApplicationNames, config.opusapplication);
    if (format.wFormatTag != kWaveFormatIEEEFloat || format.wBitsPerSample != 32 ||
        format.nSamplesPerSec != kOpusRate || channels < 1 || channels > kMaxSurroundChannels ||
        !vbr || !application || config.opuscomplexity < 0 || config.opuscomplexity > 10)
        throw WriterError("Can not initialize Opus encoder");

    av::EncoderSettings settings;
    settings.encoder = "libopus";
    settings.muxer = "ogg";
    settings.sampleFormat = AV_SAMPLE_FMT_FLT;
    settings.sampleRate = kOpusRate;
    settings.channels = channels;
    settings.bitRate = bitrateOf(config.opusbitrate, channels);
    settings.encoderOptions = {{"vbr", vbr},
                               {"application", application},
                               {"compression_level", std::to_string(config.opuscomplexity)}};
    if (channels > 2) {
        // Mapping family 1: the encoder takes the Vorbis layout of the channel count in
        // FFmpeg's order and codes it in the Vorbis order, coupling pairs and the LFE.
        const auto vorbis = speakersOf(maskOf(vorbisSpeakers(channels)));
        settings.channelMask = maskOf(vorbis);
        settings.encoderOptions.emplace_back("mapping_family", "1");
        order_ =
            mapSpeakers(speakersOf(effectiveChannelMask(format.channelMask, channels)), vorbis);
        if (isIdentityOrder(order_)) order_.clear();
    }
    switch (output_.open(fileName_, settings)) {
        case av::EncoderOpen::Ok:
            break;
        case av::EncoderOpen::NoFile:
            throw WriterError("Can not create output file");
        default:
            throw WriterError("Can not initialize Opus encoder");
    }
    frameLength_ = output_.codec().frame_size;
    frame_.reset(av_frame_alloc());
    queue_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, channels, std::max(frameLength_, 1)));
    if (frameLength_ <= 0 || !frame_ || !queue_)
        throw WriterError("Can not initialize Opus encoder");
}

int64_t OPUSwriter::encodeQueued(int least) {
    int64_t bytes = 0, packets = 0;
    while (av_audio_fifo_size(queue_.get()) >= least) {
        const int samples = std::min(av_audio_fifo_size(queue_.get()), frameLength_);
        if (!output_.allocFrame(*frame_, samples) ||
            av_audio_fifo_read(queue_.get(), reinterpret_cast<void**>(frame_->data), samples) !=
                samples)
            throw WriterError("Data write error");
        frame_->pts = samplesIn_;
        samplesIn_ += samples;
        if (!output_.encode(frame_.get(), bytes, packets)) throw WriterError("Data write error");
    }
    return bytes;
}

int32_t OPUSwriter::write(const uint8_t* data, int32_t size) {
    if (size <= 0) return 0;
    const int channels = output_.codec().ch_layout.nb_channels;
    const int samples = size / (static_cast<int>(sizeof(float)) * channels);
    if (!order_.empty()) {
        ordered_.resize(static_cast<size_t>(samples) * channels * sizeof(float));
        reorderChannels(data, ordered_.data(), static_cast<size_t>(samples), sizeof(float), order_);
        data = ordered_.data();
    }
    // The queue copies the samples; FFmpeg's prototype merely lacks the const.
    void* planes[1] = {const_cast<uint8_t*>(data)};
    if (av_audio_fifo_write(queue_.get(), planes, samples) != samples)
        throw WriterError("Data write error");
    return static_cast<int32_t>(encodeQueued(frameLength_));
}

// A stream needs a page that ends it, also when nothing was written: one empty frame,
// which decoders play as 20 ms of silence, all of it pre-skip by its granule position.
bool OPUSwriter::writeEmptyStream() {
    // One Opus packet a stream: the header's stream count, the coupled (stereo) ones
    // first; every packet but the last is self-delimited by a length byte of 0.
    const AVCodecContext& codec = output_.codec();
    int streams = 1;
    int coupled = codec.ch_layout.nb_channels == 2 ? 1 : 0;
    if (codec.extradata_size >= 21 && codec.extradata[18] != 0) {
        streams = codec.extradata[19];
        coupled = codec.extradata[20];
    }
    if (streams < 1 || coupled > streams) return false;
    const av::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), 2 * streams - 1) < 0) return false;
    for (int s = 0; s < streams; ++s) {
        // CELT, full band, 20 ms, one frame
        packet->data[2 * s] = s < coupled ? 0xFC : 0xF8;
        if (s + 1 < streams) packet->data[2 * s + 1] = 0;
    }
    const int delay = output_.codec().initial_padding;
    packet->pts = packet->dts = -delay;
    packet->duration = delay;
    return output_.writePacket(*packet);
}

void OPUSwriter::complete() {
    encodeQueued(1);
    bool flushed = output_.encode(nullptr);
    if (samplesIn_ == 0) flushed = writeEmptyStream() && flushed;
    if (!output_.finish() || !flushed) throw WriterError("Data write error");
}

}  // namespace sonomorph
