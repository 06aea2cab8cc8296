/*
 * Decodes the audio of an ASF file with FFmpeg into 16-, 24- or 32-bit integer PCM blocks. The
 * constructor reads the ASF header for tags, duration and bit rate, throws for protected files,
 * and then opens the demuxer and the decoder of the last audio stream; valid_ gates all reading
 * after that. readBlock calls decodeNext, which converts each frame through a resampler made from
 * the first frame, packs 24-bit output, and stamps each block with its start time in 100 ns units,
 * from which readBlock derives its progress.
 */
#include "formats/wma/wma_reader.h"

#include <algorithm>
#include <cstring>

#include "formats/wma/asf_header.h"
#include "formats/wma/wma_tags.h"
#include "formats/wma/wma_writer.h"
#include "platform/rounding.h"

namespace sonomorph {

namespace {

// The decoders of what an ASF audio stream carries.
bool readableCodec(AVCodecID id) {
    // A stream of any other codec makes open fail, which leaves the reader invalid.
    switch (id) {
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS:
        case AV_CODEC_ID_WMAVOICE:
        case AV_CODEC_ID_MP3:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::unique_ptr<TDecoder> TWMAReader::createForFile(const std::string& fileName) {
    return std::make_unique<TWMAReader>(fileName);
}

TWMAReader::TWMAReader(const std::string& fileName) {
    // Returns before anything is read, so tags and the format name stay unset.
    if (!wmaCodecsPresent()) return;
    AsfHeader header;
    int64_t fileSize = 0;
    const bool parsed = readAsfHeader(fileName, header, &fileSize);
    TTagsData tags;
    // When the header cannot be parsed, the tags come from an empty TTagsData, no field map is
    // built, and open is skipped by the short circuit below.
    if (parsed) readWMATags(header, fileSize, tags);
    tags_.title = tags.title;
    tags_.artist = tags.author;
    tags_.album = tags.albumTitle;
    tags_.track = tags.trackNumber;
    tags_.year = tags.year;
    tags_.genre = tags.genre;
    if (parsed) tags_.fields = asfTagMap(header);
    duration_ = tags.duration;
    durationSeconds_ = tags.duration;
    // The bit rate is divided as an integer, so 128000 bit/s reads "WMA : 128Kb/s".
    formatName_ = "WMA : " + std::to_string(tags.bitrate / 1000) + "Kb/s";
    // Protected content is never decoded.
    if (tags.isProtected) throw ReaderError(std::string(kProtectedWMA));

    valid_ = parsed && open(fileName) && (channels_ == 1 || channels_ == 2) &&
             sampleRate_ >= 8000 && sampleRate_ <= 96000 && bitsPerSample_ >= 1 &&
             bitsPerSample_ <= 32;
}

bool TWMAReader::open(const std::string& fileName) {
    // Forces the ASF demuxer instead of letting FFmpeg probe the file.
    if (av::openFile(fileName, "asf", input_, av_find_input_format("asf")) < 0) return false;
    if (avformat_find_stream_info(input_.get(), nullptr) < 0) return false;
    // The last audio stream is the one decoded.
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            stream_ = static_cast<int>(i);
    if (stream_ < 0) return false;
    // Discarding the other streams makes the demuxer drop their packets before they reach the
    // decoder.
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_) input_->streams[i]->discard = AVDISCARD_ALL;
    const AVStream& stream = *input_->streams[stream_];
    if (!readableCodec(stream.codecpar->codec_id)) return false;
    if (av::openDecoder(stream, codec_) != av::OpenResult::Ok) return false;
    frame_.reset(av_frame_alloc());
    if (!frame_) return false;
    // An unspecified order is replaced by the default layout for the same channel count, so the
    // resampler receives a usable layout.
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = codec_->ch_layout.nb_channels;
        av_channel_layout_uninit(&codec_->ch_layout);
        av_channel_layout_default(&codec_->ch_layout, channels);
    }

    // Integer decoders deliver their own width; float ones 16 bits unless the stream
    // was made from 24-bit audio.
    const AVSampleFormat format = codec_->sample_fmt;
    // For example, S32 with bits_per_raw_sample 24 gives 24, while a float decoder gives 24 only
    // when the stream was coded at 24 bits; 24-bit output is later packed down from 32-bit
    // samples.
    int bits = 16;
    if (format == AV_SAMPLE_FMT_S32 || format == AV_SAMPLE_FMT_S32P)
        bits = codec_->bits_per_raw_sample > 0 && codec_->bits_per_raw_sample <= 24 ? 24 : 32;
    else if (format != AV_SAMPLE_FMT_S16 && format != AV_SAMPLE_FMT_S16P)
        bits = stream.codecpar->bits_per_coded_sample == 24 ? 24 : 16;
    channels_ = codec_->ch_layout.nb_channels;
    sampleRate_ = codec_->sample_rate;
    bitsPerSample_ = bits;
    sampleType_ = sampleTypeOf(bits);
    decoder_ = std::make_unique<av::FrameDecoder>(codec_.get(), av::FrameDecoder::Damage::Skip);
    return true;
}

bool TWMAReader::decodeNext() {
    block_.clear();
    while (!ended_) {
        if (decoder_->next(input_.get(), stream_, frame_.get()) != av::DecodeStatus::Frame) {
            ended_ = true;
            break;
        }
        // Refusals count once audio follows them: a cut last packet is no damage.
        rejected_ = decoder_->rejected();
        const AVFrame& f = *frame_;
        const int channels = codec_->ch_layout.nb_channels;
        int made = -1;
        // A frame with no samples, or with a channel count other than the decoder's, leaves made
        // at -1 and is skipped.
        if (f.nb_samples > 0 && f.ch_layout.nb_channels == channels) {
            const AVSampleFormat target =
                bitsPerSample_ == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
            // Built once, from the first frame; input and output rates are equal, so it converts
            // only the sample format.
            if (!resampler_)
                resampler_ =
                    av::makeResampler(codec_->ch_layout, target, f.sample_rate, codec_->ch_layout,
                                      static_cast<AVSampleFormat>(f.format), f.sample_rate);
            // 24-bit output goes to wide_ as 32-bit samples and is then packed into block_.
            std::vector<uint8_t>& out = bitsPerSample_ == 24 ? wide_ : block_;
            out.clear();
            const size_t frameBytes =
                static_cast<size_t>(channels) * (bitsPerSample_ == 16 ? 2 : 4);
            if (resampler_)
                made = av::appendResampled(resampler_.get(), f.extended_data, f.nb_samples,
                                           frameBytes, out);
        }
        av_frame_unref(frame_.get());
        if (made < 0) continue;
        if (bitsPerSample_ == 24) {
            // The upper three bytes of each 32-bit sample.
            block_.resize(wide_.size() / 4 * 3);
            for (size_t i = 0, o = 0; i < wide_.size(); i += 4, o += 3)
                std::memcpy(&block_[o], &wide_[i + 1], 3);
        }
        // The time is taken before made is added, so it marks the block's first sample; at 44100
        // Hz, 44100 samples already out give 10,000,000, one second.
        const int64_t start = samplesOut_ * 10000000 / codec_->sample_rate;
        samplesOut_ += made;
        // samplesOut_ has already advanced, so an empty conversion still moves later timestamps
        // on.
        if (block_.empty()) continue;
        blockTime_ = start;
        return true;
    }
    return false;
}

int32_t TWMAReader::readBlock(const uint8_t*& block, int32_t& size) {
    // At the end decodeNext has cleared block_, so the size reported below is 0.
    const bool got = valid_ && decodeNext();
    // Without a duration there is no percentage until the end.
    if (durationSeconds_ > 0) {
        // For example, a block at 30 s has blockTime_ 300,000,000, which is 3000 centiseconds;
        // with a 60 s duration the progress is 50.
        const int64_t centiseconds = blockTime_ / 100000;
        progress_ =
            std::min(roundhalfeven(static_cast<double>(centiseconds) / durationSeconds_), 100);
    }
    // Points into block_, which the next readBlock overwrites.
    block = block_.data();
    size = got ? static_cast<int32_t>(block_.size()) : 0;
    // The end of the stream, or a stream that cannot be decoded further, ends it.
    return got ? 0 : 1;
}

// Gives kProtectedWMA's text for a protected file, and an empty string when it is not protected or
// its tags cannot be loaded.
std::string wmaProtection(const std::string& fileName) {
    TTagsData tags;
    try {
        loadWMATags(fileName, tags);
    } catch (const WMATagsError&) {
        return {};
    }
    return tags.isProtected ? std::string(kProtectedWMA) : std::string();
}

}  // namespace sonomorph
