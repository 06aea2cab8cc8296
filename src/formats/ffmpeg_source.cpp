// The FFmpeg side of the stream channel: MPEG audio, TTA, Speex, ADX and Opus through
// FFmpeg's demuxers and decoders, as a PcmSource with its exact length.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "formats/channel_layout.h"
#include "formats/pcm_source.h"
#include "media/ffmpeg.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace sonomorph {
namespace {

// Where a stream's exact decoded length comes from.
enum class LengthFrom {
    // Reading every packet: for containers whose own duration counts what the decoder
    // drops (MPEG audio's Xing frame count holds the encoder delay and padding) or is
    // only estimated from the bit rate.
    PacketScan,
    // The container's duration less the decoder's pre-skip: exact where the header or
    // the last granule position gives it; a scan when the container has none.
    StreamDuration,
};

// The families FFmpeg decodes; MPEG audio always, the others where this FFmpeg has
// their decoder and demuxer.
struct CodecFamily {
    AVCodecID codec;
    StreamCodec kind;
    bool core;
    const char* demuxer;
    LengthFrom length;
};

constexpr std::array<CodecFamily, 7> kFamilies{{
    {AV_CODEC_ID_MP1, StreamCodec::MP1, true, "mp3", LengthFrom::PacketScan},
    {AV_CODEC_ID_MP2, StreamCodec::MP2, true, "mp3", LengthFrom::PacketScan},
    {AV_CODEC_ID_MP3, StreamCodec::MP3, true, "mp3", LengthFrom::PacketScan},
    {AV_CODEC_ID_TTA, StreamCodec::TTA, false, "tta", LengthFrom::StreamDuration},
    {AV_CODEC_ID_SPEEX, StreamCodec::Speex, false, "ogg", LengthFrom::StreamDuration},
    {AV_CODEC_ID_ADPCM_ADX, StreamCodec::ADX, false, "adx", LengthFrom::PacketScan},
    {AV_CODEC_ID_OPUS, StreamCodec::Opus, false, "ogg", LengthFrom::StreamDuration},
}};

// Which families this FFmpeg build can decode, looked up once: each lookup walks FFmpeg's
// lists of codecs and demuxers, which cost more than opening a small file.
const std::array<bool, kFamilies.size()>& enabledFamilies() {
    static const std::array<bool, kFamilies.size()> enabled = [] {
        std::array<bool, kFamilies.size()> table{};
        for (size_t i = 0; i < kFamilies.size(); ++i) {
            const CodecFamily& family = kFamilies[i];
            table[i] = family.core ||
                       (avcodec_find_decoder(family.codec) && av_find_input_format(family.demuxer));
        }
        return table;
    }();
    return enabled;
}

bool familyEnabled(const CodecFamily& family) {
    return enabledFamilies()[static_cast<size_t>(&family - kFamilies.data())];
}

const CodecFamily* familyOf(AVCodecID codec) {
    for (const auto& family : kFamilies)
        if (family.codec == codec && familyEnabled(family)) return &family;
    return nullptr;
}

// Demuxers the enabled families need, as FFmpeg's comma-separated whitelist.
const std::string& demuxerWhitelist() {
    static const std::string whitelist = [] {
        std::string list;
        for (const auto& family : kFamilies) {
            if (!familyEnabled(family)) continue;
            const std::string name = family.demuxer;
            if (("," + list + ",").find("," + name + ",") != std::string::npos) continue;
            if (!list.empty()) list += ',';
            list += name;
        }
        return list;
    }();
    return whitelist;
}

ChannelFailure openError(int averror) {
    switch (averror) {
        case AVERROR(ENOENT):
        case AVERROR(EACCES):
        case AVERROR(EPERM):
        case AVERROR(EISDIR):
        case AVERROR(ENOTDIR):
        case AVERROR(ENAMETOOLONG):
        case AVERROR(ELOOP):
            return ChannelFailure::FileOpen;
        case AVERROR(ENOMEM):
            return ChannelFailure::Memory;
        default:
            return ChannelFailure::FileForm;
    }
}

// Only the demuxers of the enabled formats (no playlists, concat scripts or URLs).
ChannelFailure openInput(const std::string& fileName, av::InputPtr& out) {
    const int rc = av::openFile(fileName, demuxerWhitelist(), out);
    return rc < 0 ? openError(rc) : ChannelFailure::None;
}

/// One demux-decode-convert chain over a file: yields interleaved PCM of a fixed
/// layout (the stream's declared channels and rate) frame by frame.
class Pipeline {
  public:
    ChannelFailure open(const std::string& fileName, bool useFloat) {
        av::InputPtr input;
        if (const auto rc = openInput(fileName, input); rc != ChannelFailure::None) return rc;
        if (!decoding_.findStream(std::move(input))) return ChannelFailure::FileForm;
        const AVStream* stream = &decoding_.stream();
        family_ = familyOf(stream->codecpar->codec_id);
        if (!family_) return ChannelFailure::FileForm;
        switch (decoding_.openDecoder()) {
            case av::OpenResult::Ok:
                break;
            case av::OpenResult::NoMemory:
                return ChannelFailure::Memory;
            default:
                return ChannelFailure::Codec;
        }
        const AVCodecContext* codec = decoding_.codec();
        channels_ = codec->ch_layout.nb_channels;
        rate_ = codec->sample_rate;
        if (channels_ <= 0 || rate_ <= 0) return ChannelFailure::FileForm;
        outLayout_.assignOrdered(codec->ch_layout, channels_);
        outFormat_ = useFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        bytesPerSample_ = useFloat ? 4 : 2;
        if (const AVCodecDescriptor* d = avcodec_descriptor_get(codec->codec_id);
            d && (d->props & AV_CODEC_PROP_LOSSLESS))
            origres_ = stream->codecpar->bits_per_raw_sample;
        else
            origres_ = 0;
        return ChannelFailure::None;
    }

    /// Appends the PCM of the next decoded frame(s) to `out`; false once the stream is
    /// exhausted (read errors end it too).
    bool next(std::vector<uint8_t>& out) {
        if (ended_) return false;
        for (;;) {
            switch (decoding_.next()) {
                case av::DecodeStatus::Frame: {
                    // Refusals count once audio follows them: junk after the last frame
                    // (a Lyrics3 tag, a cut last frame) is no damage inside the stream.
                    rejected_ = decoding_.rejected();
                    const bool produced = convert(*decoding_.frame(), out);
                    av_frame_unref(decoding_.frame());
                    if (produced) return true;
                    break;
                }
                case av::DecodeStatus::End:
                    ended_ = true;
                    return flushResampler(out);
                case av::DecodeStatus::Failed:
                    ended_ = true;
                    return false;
            }
        }
    }

    int channels() const { return channels_; }
    /// The stream's speakers when it names them in FFmpeg's native order, which the
    /// decoders deliver.
    uint32_t channelMask() const {
        const AVCodecContext* codec = decoding_.codec();
        return codec && codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                   ? namedChannelMask(codec->ch_layout.u.mask, channels_)
                   : 0;
    }
    int rate() const { return rate_; }
    int bytesPerSample() const { return bytesPerSample_; }
    int blockAlign() const { return channels_ * bytesPerSample_; }
    StreamCodec kind() const { return family_->kind; }
    uint32_t origres() const { return static_cast<uint32_t>(std::max(origres_, 0)); }
    int streamIndex() const { return decoding_.streamIndex(); }
    LengthFrom lengthFrom() const { return family_->length; }
    /// Pieces the decoder refused before its last frame.
    uint64_t rejected() const { return rejected_; }

    /// Sample frames by the container's own duration, or -1 when it has none worth
    /// trusting.
    int64_t containerSamples() const {
        const AVStream* stream = &decoding_.stream();
        if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0 ||
            decoding_.input()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return -1;
        const int64_t samples =
            av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate_});
        return std::max<int64_t>(samples - stream->codecpar->initial_padding, 0);
    }

  private:
    bool convert(const AVFrame& frame, std::vector<uint8_t>& out) {
        if (frame.nb_samples <= 0) return false;
        const int frameChannels = frame.ch_layout.nb_channels;
        if (frameChannels <= 0 || frame.sample_rate <= 0) return false;
        const auto format = static_cast<AVSampleFormat>(frame.format);
        if (format == outFormat_ && frameChannels == channels_ && frame.sample_rate == rate_ &&
            !swr_) {
            const size_t bytes = static_cast<size_t>(frame.nb_samples) * blockAlign();
            out.insert(out.end(), frame.extended_data[0], frame.extended_data[0] + bytes);
            return true;
        }
        if (!configureResampler(frame)) return false;
        return runResampler(out, frame.extended_data, frame.nb_samples);
    }

    // Converts to the declared layout; a frame of another channel count or rate (streams
    // that change mid-way) is remixed and resampled so the delivered layout never changes.
    bool configureResampler(const AVFrame& frame) {
        if (swr_ && frame.format == swrFormat_ && frame.sample_rate == swrRate_ &&
            swrLayout_ == frame.ch_layout)
            return true;
        swrLayout_.assign(frame.ch_layout);
        swrFormat_ = frame.format;
        swrRate_ = frame.sample_rate;
        av::ChannelLayout in;
        av::ChannelLayout outLayout;
        if (frame.ch_layout.nb_channels == channels_) {
            // Same channel count: only the sample format changes, channels pass unmixed.
            in.assign(frame.ch_layout);
            outLayout.assign(frame.ch_layout);
        } else {
            in.assignOrdered(frame.ch_layout, channels_);
            outLayout.assign(*outLayout_.get());
        }
        swr_ = av::makeResampler(*outLayout.get(), outFormat_, rate_, *in.get(),
                                 static_cast<AVSampleFormat>(frame.format), frame.sample_rate);
        return swr_ != nullptr;
    }

    bool runResampler(std::vector<uint8_t>& out, const uint8_t* const* in, int samples) {
        return av::appendResampled(swr_.get(), in, samples, static_cast<size_t>(blockAlign()),
                                   out) > 0;
    }

    bool flushResampler(std::vector<uint8_t>& out) {
        if (!swr_ || swr_get_delay(swr_.get(), rate_) <= 0) return false;
        return runResampler(out, nullptr, 0);
    }

    av::AudioDecoding decoding_;
    av::SwrPtr swr_;
    av::ChannelLayout swrLayout_;
    int swrFormat_ = -1;
    int swrRate_ = 0;
    av::ChannelLayout outLayout_;
    AVSampleFormat outFormat_ = AV_SAMPLE_FMT_S16;
    const CodecFamily* family_ = nullptr;
    int channels_ = 0;
    int rate_ = 0;
    int bytesPerSample_ = 2;
    int origres_ = 0;
    bool ended_ = false;
    uint64_t rejected_ = 0;
};

// Sample frames the decoder will deliver, from the packets alone: their durations less
// the samples the demuxer marks for trimming (encoder delay and padding, which the
// decoder drops). -1 when a packet carries no duration.
int64_t scanSampleCount(const std::string& fileName, int streamIndex, int rate) {
    av::InputPtr format;
    if (openInput(fileName, format) != ChannelFailure::None) return -1;
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return -1;
    if (streamIndex >= static_cast<int>(format->nb_streams)) return -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    const AVRational timeBase = format->streams[streamIndex]->time_base;
    av::PacketPtr packet(av_packet_alloc());
    if (!packet) return -1;
    int64_t duration = 0;  // in the stream's time base, rescaled once to avoid drift
    int64_t trimmed = 0;
    int64_t pendingSkip = 0;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->duration <= 0) return -1;
        duration += packet->duration;
        int64_t samples = av_rescale_q(packet->duration, timeBase, AVRational{1, rate});
        size_t sideSize = 0;
        if (const uint8_t* side =
                av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            side && sideSize >= 10) {
            pendingSkip += AV_RL32(side);
            const int64_t end = std::min<int64_t>(samples, AV_RL32(side + 4));
            trimmed += end;
            samples -= end;
        }
        // A start skip longer than one packet carries over into the next ones.
        const int64_t skipped = std::min(samples, pendingSkip);
        pendingSkip -= skipped;
        trimmed += skipped;
        av_packet_unref(packet.get());
    }
    return std::max<int64_t>(av_rescale_q(duration, timeBase, AVRational{1, rate}) - trimmed, 0);
}

// The exact count by decoding everything, for containers whose packets carry no
// durations.
int64_t decodeSampleCount(const std::string& fileName, int rate) {
    av::InputPtr input;
    av::AudioDecoding decoding;
    if (openInput(fileName, input) != ChannelFailure::None ||
        !decoding.findStream(std::move(input)) || decoding.openDecoder() != av::OpenResult::Ok)
        return -1;
    return decoding.countFrames(rate);
}

// ---------------------------------------------------------------------------------------

// The FFmpeg chain as a stream's source, with the exact length worked out at opening.
class FFmpegSource final : public PcmSource {
  public:
    ChannelFailure open(const std::string& fileName, bool useFloat) {
        if (const auto rc = pipeline_.open(fileName, useFloat); rc != ChannelFailure::None)
            return rc;
        if (pipeline_.lengthFrom() == LengthFrom::StreamDuration)
            samples_ = pipeline_.containerSamples();
        if (samples_ < 0)
            samples_ = scanSampleCount(fileName, pipeline_.streamIndex(), pipeline_.rate());
        if (samples_ < 0) samples_ = decodeSampleCount(fileName, pipeline_.rate());
        return ChannelFailure::None;
    }

    bool next(std::vector<uint8_t>& out) override { return pipeline_.next(out); }
    int64_t samples() override { return samples_; }
    int channels() const override { return pipeline_.channels(); }
    uint32_t channelMask() const override { return pipeline_.channelMask(); }
    int rate() const override { return pipeline_.rate(); }
    int bytesPerSample() const override { return pipeline_.bytesPerSample(); }
    StreamCodec codec() const override { return pipeline_.kind(); }
    uint32_t origres() const override { return pipeline_.origres(); }
    uint64_t errors() const override { return pipeline_.rejected(); }

  private:
    Pipeline pipeline_;
    int64_t samples_ = -1;
};

}  // namespace

bool ffmpegFamilyAvailable(StreamCodec codec) {
    for (const auto& family : kFamilies)
        if (family.kind == codec) return familyEnabled(family);
    return false;
}

ChannelFailure openFFmpegSource(const std::string& fileName, bool useFloat,
                                std::unique_ptr<PcmSource>& out) {
    auto source = std::make_unique<FFmpegSource>();
    const ChannelFailure rc = source->open(fileName, useFloat);
    if (rc == ChannelFailure::None) out = std::move(source);
    return rc;
}

}  // namespace sonomorph
