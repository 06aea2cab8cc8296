/*
 * Turns the sample data described by a wave format record into the PCM layout the caller picked.
 * decodeTarget first unwraps WAVE_FORMAT_EXTENSIBLE to its sub-format tag, channel mask and
 * trailing extradata. Integer PCM and float targets get a PassThroughStream that queues bytes
 * unchanged; every other tag gets an FFmpegStream. The caller opens a stream, calls prepare once,
 * then calls convert for each source piece and once more with an empty piece to drain it. Decoded
 * frames go through a resampler into the base class's pending queue, which the caller empties with
 * take.
 */
#include "formats/wav/wave_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>

#include "media/ffmpeg.h"
#include "tags/bytes.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace sonomorph {

namespace {

// The wave data a decoder reads: the tag that picks it and the bytes it gets as
// extradata (for WAVE_FORMAT_EXTENSIBLE the sub-format's tag and what follows the
// extensible fields).
struct DecodeTarget {
    uint16_t tag = 0;
    const uint8_t* extradata = nullptr;
    size_t extradataSize = 0;
    uint32_t channelMask = 0;
};

// The extensible fields are 2 bytes of valid bits, a 4-byte channel mask at offset 2 and a 16-byte
// sub-format GUID at offset 6, hence the reads at 2, 6 and 10.
constexpr size_t kExtensibleSize = 22;
// KSDATAFORMAT_SUBTYPE_* GUIDs share everything but their first four bytes, which
// hold the plain format tag.
constexpr std::array<uint8_t, 12> kSubtypeTail{0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                               0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// For the extensible tag the returned extradata points into source.extra, so the target must not
// outlive the record. A 22-byte extra block yields an empty extradata, and any shorter block is
// rejected.
std::optional<DecodeTarget> decodeTarget(const WaveFormatRecord& source) {
    DecodeTarget target;
    target.tag = source.head.wFormatTag;
    target.extradata = source.extra.data();
    target.extradataSize = source.extra.size();
    if (target.tag != kWaveFormatExtensible) return target;

    if (source.extra.size() < kExtensibleSize) return std::nullopt;
    const uint8_t* ext = source.extra.data();
    // The first GUID field is the plain tag; a value above 0xFFFF or a tail other than the shared
    // one cannot be mapped to a 16-bit tag.
    const uint32_t subtype = le32(ext + 6);
    if (subtype > 0xFFFF || !std::equal(kSubtypeTail.begin(), kSubtypeTail.end(), ext + 10))
        return std::nullopt;
    target.tag = static_cast<uint16_t>(subtype);
    target.channelMask = le32(ext + 2);
    target.extradata = ext + kExtensibleSize;
    target.extradataSize = source.extra.size() - kExtensibleSize;
    return target;
}

// Checked on the unwrapped tag, so extensible integer and float data also passes through.
bool passesThrough(const DecodeTarget& target) {
    return target.tag == kWaveFormatPCM || target.tag == kWaveFormatIEEEFloat;
}

// Looks the tag up in FFmpeg's RIFF audio tag table; an unknown tag gives AV_CODEC_ID_NONE, for
// which no decoder is found.
AVCodecID codecFor(uint16_t tag) {
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    return av_codec_get_id(tables, tag);
}

// Bitstreams that carry their own frame headers: the block alignment of their wave
// header means nothing for them, and their data is not cut to it.
bool selfFraming(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_AC3:
        case AV_CODEC_ID_EAC3:
        case AV_CODEC_ID_DTS:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
            return true;
        default:
            return false;
    }
}

// Only 8, 16 and 32-bit layouts map to a sample format; any other width makes
// TWaveCodecStream::open fail.
std::optional<AVSampleFormat> sampleFormatOf(const WaveFormatEx& pcm) {
    switch (pcm.wBitsPerSample) {
        case 8:
            return AV_SAMPLE_FMT_U8;
        case 16:
            return AV_SAMPLE_FMT_S16;
        case 32:
            return pcm.wFormatTag == kWaveFormatIEEEFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S32;
        default:
            return std::nullopt;
    }
}

// Largest source piece handed to a decoder at once: keeps a bogus header from asking
// for a huge buffer.
constexpr uint32_t kMaxSourcePiece = 1 << 20;
// Packet size of the raw (unparsed) path, as FFmpeg's own WAV demuxer cuts it.
constexpr uint32_t kRawPacketBytes = 4096;

// Alignment must be at least 1. The piece is capped at 1 MiB, rounded down to whole units and
// never made smaller than one unit: 5000 bytes at 2048 gives 4096, and 100 bytes at 2048 gives
// 2048.
uint32_t alignDown(uint64_t bytes, uint32_t alignment) {
    const uint64_t capped = std::min<uint64_t>(bytes, kMaxSourcePiece);
    const uint64_t aligned = capped / alignment * alignment;
    return static_cast<uint32_t>(std::max<uint64_t>(aligned, alignment));
}

// Integer PCM and float inside WAVE_FORMAT_EXTENSIBLE: the samples are already what
// the plain record describes.
class PassThroughStream final : public TWaveCodecStream {
  public:
    explicit PassThroughStream(const WaveFormatEx& pcm) : TWaveCodecStream(pcm) {}

    // Whole blocks only, so a request smaller than one block yields 0; open has already rejected a
    // zero block alignment.
    uint32_t sourceSizeFor(uint32_t pcmBytes) const override {
        return pcmBytes / pcm_.nBlockAlign * pcm_.nBlockAlign;
    }
    uint32_t sourceAlignment() const override { return pcm_.nBlockAlign; }
    bool prepare(size_t) override { return true; }
    bool convert(const uint8_t* source, size_t size) override {
        queue(source, size);
        return true;
    }
};

class FFmpegStream final : public TWaveCodecStream {
  public:
    FFmpegStream(const WaveFormatEx& pcm, AVSampleFormat outFormat)
        : TWaveCodecStream(pcm), outFormat_(outFormat) {}

    // Everything on the context has to be set before avcodec_open2. A channel mask is used only
    // when its bit count matches nChannels, otherwise the default layout for that count. On false
    // the stream is discarded by TWaveCodecStream::open.
    bool open(const WaveFormatRecord& source, const DecodeTarget& target) {
        const AVCodecID id = codecFor(target.tag);
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec) return false;
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_) return false;

        const WaveFormatEx& head = source.head;
        AVCodecContext* c = context_.get();
        c->sample_rate = static_cast<int>(head.nSamplesPerSec);
        c->block_align = head.nBlockAlign;
        c->bit_rate = static_cast<int64_t>(head.nAvgBytesPerSec) * 8;
        c->bits_per_coded_sample = head.wBitsPerSample;
        if (target.channelMask != 0 && std::popcount(target.channelMask) == head.nChannels) {
            av_channel_layout_from_mask(&c->ch_layout, target.channelMask);
        } else {
            av_channel_layout_default(&c->ch_layout, head.nChannels);
        }
        // Extradata gets zeroed padding past its end because FFmpeg decoders may read beyond
        // extradata_size.
        if (target.extradataSize > 0) {
            c->extradata = static_cast<uint8_t*>(
                av_mallocz(target.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!c->extradata) return false;
            std::memcpy(c->extradata, target.extradata, target.extradataSize);
            c->extradata_size = static_cast<int>(target.extradataSize);
        }
        if (avcodec_open2(c, codec, nullptr) < 0) return false;
        decoder_.emplace(c, av::FrameDecoder::Damage::Skip);

        // Clamped to 1 so that alignDown and the raw packet size never divide by zero on a zero
        // header value.
        blockAlign_ = std::max<uint32_t>(head.nBlockAlign, 1);
        sourceAlignment_ = selfFraming(id) ? 1 : blockAlign_;
        avgBytesPerSec_ = head.nAvgBytesPerSec;
        codecId_ = id;
        return true;
    }

    // Tries three estimates in turn: whole codec blocks, the ratio of byte rates, then a fixed raw
    // packet.
    uint32_t sourceSizeFor(uint32_t pcmBytes) const override {
        const uint32_t frames = pcmBytes / pcm_.nBlockAlign;
        if (sourceAlignment_ > 1) {
            // Block codecs: whole blocks whose samples fill the request.
            AVCodecParameters* par = avcodec_parameters_alloc();
            int perBlock = 0;
            if (par && avcodec_parameters_from_context(par, context_.get()) >= 0)
                perBlock = av_get_audio_frame_duration2(par, static_cast<int>(blockAlign_));
            avcodec_parameters_free(&par);
            // For example, with 1017 samples per 1024-byte block and a request of 65536 bytes of
            // 4-byte frames, 16384 frames give 16 blocks, or 16384 source bytes.
            if (perBlock > 0) {
                const uint64_t blocks = std::max<uint64_t>(1, frames / perBlock);
                return alignDown(blocks * blockAlign_, sourceAlignment_);
            }
        }
        // Scales by byte rates: 65536 PCM bytes at 32000 B/s from a source of 8000 B/s gives 16384
        // source bytes before alignment.
        if (avgBytesPerSec_ > 0 && pcm_.nAvgBytesPerSec > 0) {
            const uint64_t bytes =
                static_cast<uint64_t>(pcmBytes) * avgBytesPerSec_ / pcm_.nAvgBytesPerSec;
            return alignDown(bytes, sourceAlignment_);
        }
        return alignDown(kRawPacketBytes, sourceAlignment_);
    }

    uint32_t sourceAlignment() const override { return sourceAlignment_; }

    // Has to run before convert, which fails without a packet and a frame. A null parser is
    // allowed: convert then cuts raw packets itself.
    bool prepare(size_t sourceBytes) override {
        staging_.assign(sourceBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) return false;
        parser_.reset(av_parser_init(codecId_));
        return true;
    }

    // An empty piece drains the stream once. Pieces arriving after that are ignored. A piece
    // larger than prepare's size just grows the staging copy.
    bool convert(const uint8_t* source, size_t size) override {
        if (!packet_ || !frame_) return false;
        if (size == 0) return finish();
        if (ended_) return true;
        if (staging_.size() < size + AV_INPUT_BUFFER_PADDING_SIZE)
            staging_.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        // Parsers and decoders may read a little past the data: keep it in a padded copy.
        std::memcpy(staging_.data(), source, size);
        std::memset(staging_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        const uint8_t* data = staging_.data();
        if (parser_) return parse(data, size);

        // Raw packets are 4096 bytes rounded to whole blocks, never less than one block: block
        // 1024 gives 4096, block 5000 gives 5000.
        const uint32_t packetBytes = alignDown(kRawPacketBytes, blockAlign_);
        while (size > 0) {
            const size_t piece = std::min<size_t>(size, packetBytes);
            if (!decode(data, piece)) return false;
            data += piece;
            size -= piece;
        }
        return true;
    }

  private:
    // The parser's output buffer is decoded immediately, before the next parse call. The loop
    // stops when a call neither consumes nor outputs anything, so it cannot spin on input the
    // parser refuses.
    bool parse(const uint8_t* data, size_t size) {
        while (size > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used =
                av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, data,
                                 static_cast<int>(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) return false;
            data += used;
            size -= static_cast<size_t>(used);
            if (outSize > 0 && !decode(out, static_cast<size_t>(outSize))) return false;
            if (used == 0 && outSize == 0) break;
        }
        return true;
    }

    // The order matters: flush the parser, then drain the decoder with a null packet, then drain
    // the resampler, so that each stage's held-back samples reach the next.
    bool finish() {
        if (ended_) return true;
        ended_ = true;
        if (parser_) {
            // The parser holds back the last frame until it is told the data ended.
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, nullptr, 0,
                             AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (outSize > 0 && !decode(out, static_cast<size_t>(outSize))) return false;
        }
        if (!decoder_->push(nullptr, frame_.get(), queueFrame())) return false;
        if (swr_ && !resample(nullptr, 0)) return false;
        // A source of which the decoder accepted nothing did not convert.
        return !(decodedNothing() && decoder_->rejected() > 0);
    }

    // Damaged data is dropped like FFmpeg's own tools drop it.
    bool decode(const uint8_t* data, size_t size) {
        // The packet only borrows the bytes for this push; clearing the fields afterwards leaves
        // it pointing at nothing.
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = static_cast<int>(size);
        const bool ok = decoder_->push(packet_.get(), frame_.get(), queueFrame());
        packet_->data = nullptr;
        packet_->size = 0;
        return ok;
    }

    std::function<bool(const AVFrame&)> queueFrame() {
        return [this](const AVFrame& frame) { return queue(frame); };
    }

    // When the format, rate or layout of the frames changes mid-stream, the old resampler is
    // drained into the queue before a new one is built, so its buffered samples are kept.
    bool queue(const AVFrame& frame) {
        if (frame.nb_samples <= 0) return true;
        av::ChannelLayout in;
        in.assignOrdered(frame.ch_layout, pcm_.nChannels);
        // A frame without a rate falls back to the rate the context was opened with.
        const int rate = frame.sample_rate > 0 ? frame.sample_rate : context_->sample_rate;
        if (!swr_ || frame.format != swrFormat_ || rate != swrRate_ || !(swrLayout_ == *in.get())) {
            if (swr_ && !resample(nullptr, 0)) return false;
            if (!configure(in, static_cast<AVSampleFormat>(frame.format), rate)) return false;
        }
        return resample(frame.extended_data, frame.nb_samples);
    }

    // The output keeps the input's channel order when the counts match, and otherwise takes the
    // default layout for the target count. The output rate is always the target's rate.
    bool configure(const av::ChannelLayout& in, AVSampleFormat format, int rate) {
        av::ChannelLayout out;
        if (in.channels() == pcm_.nChannels)
            out.assign(*in.get());
        else
            out.assignDefault(pcm_.nChannels);
        swr_ = av::makeResampler(*out.get(), outFormat_, static_cast<int>(pcm_.nSamplesPerSec),
                                 *in.get(), format, rate);
        if (!swr_) return false;
        swrFormat_ = format;
        swrRate_ = rate;
        swrLayout_.assign(*in.get());
        return true;
    }

    // Converts samples into the queue; null input drains what the converter holds.
    bool resample(const uint8_t* const* input, int samples) {
        // Appends straight after the untaken queue bytes. Any positive count marks the stream as
        // having produced output, which is what finish checks.
        const int got = av::appendResampled(swr_.get(), input, samples, pcm_.nBlockAlign, queued());
        if (got < 0) return false;
        produced_ += static_cast<uint64_t>(got);
        return true;
    }

    bool decodedNothing() const { return produced_ == 0; }

    AVSampleFormat outFormat_;
    AVCodecID codecId_ = AV_CODEC_ID_NONE;
    uint32_t blockAlign_ = 1;
    uint32_t sourceAlignment_ = 1;
    uint32_t avgBytesPerSec_ = 0;
    av::CodecPtr context_;
    std::optional<av::FrameDecoder> decoder_;
    av::ParserPtr parser_;
    av::PacketPtr packet_;
    av::FramePtr frame_;
    av::SwrPtr swr_;
    int swrFormat_ = AV_SAMPLE_FMT_NONE;
    int swrRate_ = 0;
    av::ChannelLayout swrLayout_;
    std::vector<uint8_t> staging_;
    uint64_t produced_ = 0;
    bool ended_ = false;
};

}  // namespace

// Returns nothing for an unmappable extensible record, zero channels or rate, a pass-through
// record with zero block alignment, a tag without a decoder, or a rate outside the bounds below.
// For example, stereo 44100 Hz ADPCM becomes 16-bit PCM with block 4 and 176400 bytes per second.
std::optional<WaveFormatEx> suggestPcmFormat(const WaveFormatRecord& source) {
    const auto target = decodeTarget(source);
    if (!target) return std::nullopt;
    const WaveFormatEx& head = source.head;
    if (head.nChannels == 0 || head.nSamplesPerSec == 0) return std::nullopt;

    if (passesThrough(*target)) {
        if (head.nBlockAlign == 0) return std::nullopt;
        // The pass-through record keeps the header as it is, but with the unwrapped tag and no
        // extra bytes.
        WaveFormatEx plain = head;
        plain.wFormatTag = target->tag;
        plain.cbSize = 0;
        return plain;
    }
    if (!avcodec_find_decoder(codecFor(target->tag))) return std::nullopt;
    // The decoded frames are resampled to the header's rate; a damaged header rate
    // would blow each frame up by as much (no coded format stores more than this), or
    // far below it make the resampler build a filter of tens of megabytes for every
    // file (nor does any store fewer than that).
    constexpr uint32_t kMaxCodedRate = 768000;
    constexpr uint32_t kMinCodedRate = 1000;
    if (head.nSamplesPerSec > kMaxCodedRate || head.nSamplesPerSec < kMinCodedRate)
        return std::nullopt;

    WaveFormatEx pcm;
    pcm.wFormatTag = kWaveFormatPCM;
    pcm.nChannels = head.nChannels;
    pcm.nSamplesPerSec = head.nSamplesPerSec;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<uint16_t>(pcm.nChannels * 2);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    pcm.cbSize = 0;
    return pcm;
}

// Pass-through copies bytes unchanged, so its block alignment must equal the source's. The decoded
// path needs a packed layout: stereo 16-bit must have a block alignment of 2 * 2 = 4.
std::unique_ptr<TWaveCodecStream> TWaveCodecStream::open(const WaveFormatRecord& source,
                                                         const WaveFormatEx& pcm) {
    const auto target = decodeTarget(source);
    if (!target || pcm.nBlockAlign == 0 || pcm.nChannels == 0) return nullptr;
    if (passesThrough(*target)) {
        if (pcm.nBlockAlign != source.head.nBlockAlign) return nullptr;
        return std::make_unique<PassThroughStream>(pcm);
    }
    const auto outFormat = sampleFormatOf(pcm);
    if (!outFormat || pcm.nBlockAlign != pcm.nChannels * (pcm.wBitsPerSample / 8)) return nullptr;
    auto stream = std::make_unique<FFmpegStream>(pcm, *outFormat);
    if (!stream->open(source, *target)) return nullptr;
    return stream;
}

}  // namespace sonomorph
