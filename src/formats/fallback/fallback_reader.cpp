#include "formats/fallback/fallback_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tags/tag_map.h"

extern "C" {
#include <libavutil/avstring.h>
}

namespace sonomorph {

namespace {

// Decoded seconds that must pass without a refused packet before the fallback takes a
// file its own reader refused; enough to tell a damaged file from a whole one, short
// enough that adding a long file stays quick.
constexpr int64_t kCleanSeconds = 60;

// Keys FFmpeg's demuxers use, under the common names of the tag map. Keys not listed
// keep their own name in upper case.
struct KeyName {
    std::string_view ffmpeg;
    std::string_view common;
};
constexpr std::array<KeyName, 14> kKeyNames{{
    {"title", tagkey::kTitle},
    {"artist", tagkey::kArtist},
    {"album", tagkey::kAlbum},
    {"album_artist", tagkey::kAlbumArtist},
    {"track", tagkey::kTrackNumber},
    {"disc", tagkey::kDiscNumber},
    {"date", tagkey::kDate},
    {"year", tagkey::kDate},
    {"genre", tagkey::kGenre},
    {"comment", tagkey::kComment},
    {"lyrics", tagkey::kLyrics},
    {"encoded_by", "ENCODEDBY"},
    {"tracktotal", tagkey::kTrackTotal},
    {"disctotal", tagkey::kDiscTotal},
}};

// What containers add about themselves rather than the music.
constexpr std::array<std::string_view, 7> kHousekeeping{
    "major_brand",  "minor_version", "compatible_brands", "creation_time",
    "handler_name", "vendor_id",     "duration"};

// FFmpeg's names of the picture types, in the order of their numbers.
constexpr std::array<std::string_view, 21> kPictureTypes{
    "Other",
    "32x32 pixels 'file icon'",
    "Other file icon",
    "Cover (front)",
    "Cover (back)",
    "Leaflet page",
    "Media (e.g. label side of CD)",
    "Lead artist/lead performer/soloist",
    "Artist/performer",
    "Conductor",
    "Band/Orchestra",
    "Composer",
    "Lyricist/text writer",
    "Recording Location",
    "During recording",
    "During performance",
    "Movie/video screen capture",
    "A bright coloured fish",
    "Illustration",
    "Band/artist logotype",
    "Publisher/Studio logotype",
};

std::string commonKey(std::string_view key) {
    for (const auto& name : kKeyNames)
        if (sameTagKey(name.ffmpeg, key)) return std::string(name.common);
    return upperTagKey(key);
}

bool housekeeping(std::string_view key) {
    return std::any_of(kHousekeeping.begin(), kHousekeeping.end(),
                       [&](std::string_view k) { return sameTagKey(k, key); });
}

// Adds every entry of `dict` to `map`; with `onlyNew`, only fields `map` lacks.
void addMetadata(const AVDictionary* dict, TagMap& map, bool onlyNew) {
    const TagMap before = map;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (!entry->key || !entry->value || housekeeping(entry->key)) continue;
        const std::string key = commonKey(entry->key);
        if (onlyNew && before.contains(key)) continue;
        map.add(key, entry->value);
    }
}

// The demuxer FFmpeg chose is one of ours (the whitelist already holds it to that).
bool allowedDemuxer(const AVInputFormat* format) {
    return format && format->name &&
           av_match_list(format->name, std::string(kFallbackDemuxers).c_str(), ',') > 0;
}

int openInput(const std::string& fileName, av::InputPtr& input) {
    const int rc = av::openFile(fileName, std::string(kFallbackDemuxers), input);
    if (rc < 0) return rc;
    if (!allowedDemuxer(input->iformat)) {
        input.reset();
        return AVERROR_DEMUXER_NOT_FOUND;
    }
    return 0;
}

// The bits the delivered PCM carries for a decoder's sample format: integer formats
// keep their width (24 where the source had 24 bits), floating point becomes 32-bit
// float (0 here).
int deliveredBits(AVSampleFormat format, int rawBits) {
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            return 8;
        case AV_SAMPLE_FMT_S16:
            return 16;
        case AV_SAMPLE_FMT_S32:
            return rawBits > 16 && rawBits <= 24 ? 24 : 32;
        case AV_SAMPLE_FMT_S64:
            return 32;
        default:
            return 0;
    }
}

AVSampleFormat outputFormat(int bits) {
    switch (bits) {
        case 8:
            return AV_SAMPLE_FMT_U8;
        case 16:
            return AV_SAMPLE_FMT_S16;
        case 0:
            return AV_SAMPLE_FMT_FLT;
        default:
            return AV_SAMPLE_FMT_S32;
    }
}

// A WAVE channel mask: the native-order mask when it names one speaker per channel
// among the 18 that WAVE knows, else 0.
uint32_t waveMask(const AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_NATIVE) return 0;
    const uint64_t mask = layout.u.mask;
    if (mask >= (uint64_t{1} << 18)) return 0;
    if (av_popcount64(mask) != layout.nb_channels) return 0;
    return static_cast<uint32_t>(mask);
}

}  // namespace

TFallbackReader::TFallbackReader(const std::string& fileName) : TBasicDecoder(fileName) {
    valid_ = open();
    if (!valid_) {
        // Nothing of a file that cannot be decoded is kept open.
        decoding_ = av::AudioDecoding();
        buffer_.clear();
        channels_ = sampleRate_ = bitsPerSample_ = 0;
        sampleType_ = kSampleNone;
    }
}

bool TFallbackReader::open() {
    av::InputPtr input;
    if (openInput(fileName_, input) < 0 || !decoding_.findStream(std::move(input)) ||
        decoding_.openDecoder() != av::OpenResult::Ok)
        return false;
    const AVStream& stream = decoding_.stream();
    const AVCodecContext* codec = decoding_.codec();
    AVFrame* frame = decoding_.frame();
    channels_ = codec->ch_layout.nb_channels;
    sampleRate_ = codec->sample_rate;
    if (channels_ <= 0 || sampleRate_ <= 0) return false;
    outLayout_.assignOrdered(codec->ch_layout, channels_);
    channelMask_ = waveMask(*outLayout_.get());

    // Some decoders name their sample format only with the first frame: it is decoded
    // now and handed out first.
    if (decoding_.next() != av::DecodeStatus::Frame) return false;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int bits = deliveredBits(format, stream.codecpar->bits_per_raw_sample);
    bitsPerSample_ = bits == 0 ? 32 : bits;
    sampleType_ = sampleTypeOf(bitsPerSample_, bits == 0);
    outFormat_ = outputFormat(bits);
    rejected_ = decoding_.rejected();
    const bool converted = convert(*frame);
    av_frame_unref(frame);
    if (!converted) return false;
    primed_ = true;

    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0 &&
        decoding_.input()->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        statedFrames_ = av_rescale_q(stream.duration, stream.time_base, AVRational{1, sampleRate_});
    // Raw streams such as Shorten state no length at all: it is counted by decoding
    // them once, so the list shows it and a cut output is noticed.
    const int64_t containerDuration = decoding_.input()->duration;
    if (statedFrames_ < 0 && (containerDuration == AV_NOPTS_VALUE || containerDuration <= 0))
        statedFrames_ = countFrames();
    double seconds = 0;
    if (statedFrames_ >= 0)
        seconds = static_cast<double>(statedFrames_) / sampleRate_;
    else if (containerDuration != AV_NOPTS_VALUE && containerDuration > 0)
        seconds = static_cast<double>(containerDuration) / AV_TIME_BASE;
    duration_ = static_cast<int32_t>(std::min(seconds, 2147483647.0));

    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
    formatName_ = descriptor && descriptor->long_name ? descriptor->long_name
                  : descriptor                        ? descriptor->name
                                                      : "Unknown codec";
    const int64_t bitRate =
        stream.codecpar->bit_rate > 0 ? stream.codecpar->bit_rate : decoding_.input()->bit_rate;
    if (bitRate > 0) formatName_ += " " + std::to_string(bitRate / 1000) + " Kb/s";
    readTags();
    return true;
}

int64_t TFallbackReader::countFrames() const {
    av::InputPtr input;
    av::AudioDecoding counting;
    if (openInput(fileName_, input) < 0 || !counting.findStream(std::move(input)) ||
        counting.openDecoder() != av::OpenResult::Ok)
        return -1;
    return counting.countFrames(sampleRate_);
}

void TFallbackReader::readTags() {
    TagMap& map = tags_.fields;
    addMetadata(decoding_.input()->metadata, map, false);
    addMetadata(decoding_.stream().metadata, map, true);
    splitNumberPair(map, tagkey::kTrackNumber, tagkey::kTrackTotal);
    splitNumberPair(map, tagkey::kDiscNumber, tagkey::kDiscTotal);
    tags_.title = map.first(tagkey::kTitle);
    tags_.artist = map.first(tagkey::kArtist);
    tags_.album = map.first(tagkey::kAlbum);
    tags_.track = map.first(tagkey::kTrackNumber);
    tags_.year = map.first(tagkey::kDate);
    tags_.genre = map.first(tagkey::kGenre);
}

bool TFallbackReader::convert(const AVFrame& frame) {
    if (frame.nb_samples <= 0 || frame.ch_layout.nb_channels <= 0 || frame.sample_rate <= 0)
        return false;
    // A stream that changes its layout or rate midway is remixed and resampled to the
    // layout it started with.
    if (!resampler_ || frame.format != resamplerFormat_ || frame.sample_rate != resamplerRate_ ||
        !(resamplerInput_ == frame.ch_layout)) {
        resamplerInput_.assignOrdered(frame.ch_layout, channels_);
        resamplerFormat_ = frame.format;
        resamplerRate_ = frame.sample_rate;
        resampler_ =
            av::makeResampler(*outLayout_.get(), outFormat_, sampleRate_, *resamplerInput_.get(),
                              static_cast<AVSampleFormat>(frame.format), frame.sample_rate);
        if (!resampler_) return false;
        // Compared with the frame's own layout from now on, ordered or not.
        resamplerInput_.assign(frame.ch_layout);
    }
    const bool packs24 = bitsPerSample_ == 24;
    std::vector<uint8_t>& out = packs24 ? wide_ : buffer_;
    out.clear();
    const size_t frameBytes =
        static_cast<size_t>(channels_) * static_cast<size_t>(av_get_bytes_per_sample(outFormat_));
    if (av::appendResampled(resampler_.get(), frame.extended_data, frame.nb_samples, frameBytes,
                            out) < 0)
        return false;
    if (packs24) {
        // The upper three bytes of each little-endian 32-bit sample.
        buffer_.resize(wide_.size() / 4 * 3);
        for (size_t i = 0, o = 0; i < wide_.size(); i += 4, o += 3)
            std::memcpy(&buffer_[o], &wide_[i + 1], 3);
    }
    return true;
}

bool TFallbackReader::decodeNext() {
    if (primed_) {
        primed_ = false;
        if (!buffer_.empty()) return true;
    }
    buffer_.clear();
    while (!ended_) {
        if (decoding_.next() != av::DecodeStatus::Frame) {
            ended_ = true;
            break;
        }
        // Refusals count once audio follows them: a cut last packet is no damage.
        rejected_ = decoding_.rejected();
        const bool converted = convert(*decoding_.frame());
        av_frame_unref(decoding_.frame());
        if (converted && !buffer_.empty()) return true;
    }
    return false;
}

int32_t TFallbackReader::readBlock(const uint8_t*& block, int32_t& size) {
    const bool got = valid_ && decodeNext();
    if (AVIOContext* io = valid_ ? decoding_.input()->pb : nullptr) {
        const int64_t total = avio_size(io);
        const int64_t at = avio_tell(io);
        if (total > 0 && at >= 0)
            progress_ = static_cast<int32_t>(std::min<int64_t>(at * 100 / total, 100));
    }
    if (!got && valid_) progress_ = 100;
    block = buffer_.data();
    size = got ? static_cast<int32_t>(buffer_.size()) : 0;
    return got ? 0 : 1;
}

std::unique_ptr<TDecoder> TFallbackReader::createForRefused(const std::string& fileName) {
    {
        TFallbackReader trial(fileName);
        if (!trial.isValid()) return nullptr;
        const int64_t frameBytes = static_cast<int64_t>(trial.channels_) *
                                   (trial.bitsPerSample_ == 24 ? 3 : trial.bitsPerSample_ / 8);
        const int64_t enough = kCleanSeconds * trial.sampleRate_ * frameBytes;
        int64_t decoded = 0;
        const uint8_t* block = nullptr;
        int32_t size = 0;
        while (decoded < enough && trial.readBlock(block, size) == 0) decoded += size;
        // A refusal seen before the end counts even without audio after it.
        if (trial.decoding_.rejected() > 0 || decoded == 0) return nullptr;
    }
    return std::make_unique<TFallbackReader>(fileName);
}

void readAttachedPictures(const std::string& fileName, TPictureList& pictures) {
    av::InputPtr input;
    if (openInput(fileName, input) < 0) return;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& stream = *input->streams[i];
        if (!(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVPacket& packet = stream.attached_pic;
        if (!packet.data || packet.size <= 0) continue;
        if (!pictures.admit(static_cast<uint64_t>(packet.size))) continue;
        TPicture picture;
        picture.data.assign(reinterpret_cast<const char*>(packet.data),
                            static_cast<size_t>(packet.size));
        picture.mime = pictureMIME(picture.data);
        if (const AVDictionaryEntry* e = av_dict_get(stream.metadata, "title", nullptr, 0))
            picture.description = e->value;
        if (const AVDictionaryEntry* e = av_dict_get(stream.metadata, "comment", nullptr, 0)) {
            const auto named = std::find(kPictureTypes.begin(), kPictureTypes.end(), e->value);
            if (named != kPictureTypes.end())
                picture.type = static_cast<uint32_t>(named - kPictureTypes.begin());
        }
        pictures.pictures.push_back(std::move(picture));
    }
}

}  // namespace sonomorph
