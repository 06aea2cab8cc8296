#include "formats/stream_channel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats/pcm_source.h"
#include "media/ffmpeg.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace sonomorph {
namespace {

thread_local int lastError = BASS_OK;

template <typename T>
T fail(int code, T result) {
    lastError = code;
    return result;
}

template <typename T>
T succeed(T result) {
    lastError = BASS_OK;
    return result;
}

// ---------------------------------------------------------------------------------------
// Which formats exist: the core decodes MPEG audio, each add-on one more codec family.

constexpr int kCore = -1;
// Add-ons decoded by their own libraries rather than FFmpeg.
constexpr size_t kWavPackAddOn = 0;
constexpr size_t kCDAddOn = 5;

struct AddOn {
    std::string_view file;
    bool decodable;  // false: no free decoder is part of this build
};

constexpr std::array<AddOn, 7> kAddOns{{
    {"basswv.dll", true},
    {"bass_tta.dll", true},
    {"bass_spx.dll", true},
    {"bass_ofr.dll", false},  // no free OptimFROG decoder exists
    {"bass_adx.dll", true},
    {"basscd.dll", true},  // libcdio-paranoia
    {"bassopus.dll", true},
}};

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

struct CodecFamily {
    AVCodecID codec;
    DWORD ctype;
    int addOn;  // index into kAddOns, or kCore
    const char* demuxer;
    LengthFrom length;
};

constexpr std::array<CodecFamily, 7> kFamilies{{
    {AV_CODEC_ID_MP1, BASS_CTYPE_STREAM_MP1, kCore, "mp3", LengthFrom::PacketScan},
    {AV_CODEC_ID_MP2, BASS_CTYPE_STREAM_MP2, kCore, "mp3", LengthFrom::PacketScan},
    {AV_CODEC_ID_MP3, BASS_CTYPE_STREAM_MP3, kCore, "mp3", LengthFrom::PacketScan},
    {AV_CODEC_ID_TTA, BASS_CTYPE_STREAM_TTA, 1, "tta", LengthFrom::StreamDuration},
    {AV_CODEC_ID_SPEEX, BASS_CTYPE_STREAM_SPX, 2, "ogg", LengthFrom::StreamDuration},
    {AV_CODEC_ID_ADPCM_ADX, BASS_CTYPE_STREAM_ADX, 4, "adx", LengthFrom::PacketScan},
    {AV_CODEC_ID_OPUS, BASS_CTYPE_STREAM_OPUS, 6, "ogg", LengthFrom::StreamDuration},
}};

using LoadedAddOns = std::array<bool, kAddOns.size()>;

bool familyEnabled(const CodecFamily& family, const LoadedAddOns& loaded) {
    return family.addOn == kCore || loaded[static_cast<size_t>(family.addOn)];
}

const CodecFamily* familyOf(AVCodecID codec, const LoadedAddOns& loaded) {
    for (const auto& family : kFamilies)
        if (family.codec == codec && familyEnabled(family, loaded)) return &family;
    return nullptr;
}

// Demuxers the enabled families need, as FFmpeg's comma-separated whitelist.
std::string demuxerWhitelist(const LoadedAddOns& loaded) {
    std::string list;
    for (const auto& family : kFamilies) {
        if (!familyEnabled(family, loaded)) continue;
        const std::string name = family.demuxer;
        if (("," + list + ",").find("," + name + ",") != std::string::npos) continue;
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

bool addOnAvailable(size_t index) {
    if (!kAddOns[index].decodable) return false;
    for (const auto& family : kFamilies) {
        if (family.addOn != static_cast<int>(index)) continue;
        if (!avcodec_find_decoder(family.codec) || !av_find_input_format(family.demuxer))
            return false;
    }
    return true;
}

bool sameFileName(std::string_view path, std::string_view name) {
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return std::equal(path.begin(), path.end(), name.begin(), name.end(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

int openError(int averror) {
    switch (averror) {
        case AVERROR(ENOENT):
        case AVERROR(EACCES):
        case AVERROR(EPERM):
        case AVERROR(EISDIR):
        case AVERROR(ENOTDIR):
        case AVERROR(ENAMETOOLONG):
        case AVERROR(ELOOP):
            return BASS_ERROR_FILEOPEN;
        case AVERROR(ENOMEM):
            return BASS_ERROR_MEM;
        default:
            return BASS_ERROR_FILEFORM;
    }
}

// Only the demuxers of the enabled formats (no playlists, concat scripts or URLs).
int openInput(const std::string& fileName, const LoadedAddOns& loaded, av::InputPtr& out) {
    const int rc = av::openFile(fileName, demuxerWhitelist(loaded), out);
    return rc < 0 ? openError(rc) : BASS_OK;
}

/// One demux-decode-convert chain over a file: yields interleaved PCM of a fixed
/// layout (the stream's declared channels and rate) frame by frame.
class Pipeline {
  public:
    int open(const std::string& fileName, const LoadedAddOns& loaded, bool useFloat) {
        if (const int rc = openInput(fileName, loaded, format_); rc != BASS_OK) return rc;
        if (avformat_find_stream_info(format_.get(), nullptr) < 0) return BASS_ERROR_FILEFORM;
        streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex_ < 0) return BASS_ERROR_FILEFORM;
        AVStream* stream = format_->streams[streamIndex_];
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;

        family_ = familyOf(stream->codecpar->codec_id, loaded);
        if (!family_) return BASS_ERROR_FILEFORM;
        switch (av::openDecoder(*stream, codec_)) {
            case av::OpenResult::Ok:
                break;
            case av::OpenResult::NoMemory:
                return BASS_ERROR_MEM;
            default:
                return BASS_ERROR_CODEC;
        }
        frame_.reset(av_frame_alloc());
        decoder_ = std::make_unique<av::FrameDecoder>(codec_.get(), av::FrameDecoder::Damage::Skip);
        if (!frame_) return BASS_ERROR_MEM;

        channels_ = codec_->ch_layout.nb_channels;
        rate_ = codec_->sample_rate;
        if (channels_ <= 0 || rate_ <= 0) return BASS_ERROR_FILEFORM;
        outLayout_.assignOrdered(codec_->ch_layout, channels_);
        outFormat_ = useFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        bytesPerSample_ = useFloat ? 4 : 2;
        if (const AVCodecDescriptor* d = avcodec_descriptor_get(codec_->codec_id);
            d && (d->props & AV_CODEC_PROP_LOSSLESS))
            origres_ = stream->codecpar->bits_per_raw_sample;
        else
            origres_ = 0;
        return BASS_OK;
    }

    /// Appends the PCM of the next decoded frame(s) to `out`; false once the stream is
    /// exhausted (read errors end it too).
    bool next(std::vector<uint8_t>& out) {
        if (ended_) return false;
        for (;;) {
            switch (decoder_->next(format_.get(), streamIndex_, frame_.get())) {
                case av::DecodeStatus::Frame: {
                    // Refusals count once audio follows them: junk after the last frame
                    // (a Lyrics3 tag, a cut last frame) is no damage inside the stream.
                    rejected_ = decoder_->rejected();
                    const bool produced = convert(*frame_, out);
                    av_frame_unref(frame_.get());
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
    int rate() const { return rate_; }
    int bytesPerSample() const { return bytesPerSample_; }
    int blockAlign() const { return channels_ * bytesPerSample_; }
    DWORD ctype() const { return family_->ctype; }
    int addOn() const { return family_->addOn; }
    DWORD origres() const { return static_cast<DWORD>(std::max(origres_, 0)); }
    int streamIndex() const { return streamIndex_; }
    LengthFrom lengthFrom() const { return family_->length; }
    /// Pieces the decoder refused before its last frame.
    uint64_t rejected() const { return rejected_; }

    /// Sample frames by the container's own duration, or -1 when it has none worth
    /// trusting.
    int64_t containerSamples() const {
        const AVStream* stream = format_->streams[streamIndex_];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0 ||
            format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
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

    av::InputPtr format_;
    av::CodecPtr codec_;
    av::FramePtr frame_;
    std::unique_ptr<av::FrameDecoder> decoder_;
    av::SwrPtr swr_;
    av::ChannelLayout swrLayout_;
    int swrFormat_ = -1;
    int swrRate_ = 0;
    av::ChannelLayout outLayout_;
    AVSampleFormat outFormat_ = AV_SAMPLE_FMT_S16;
    const CodecFamily* family_ = nullptr;
    int streamIndex_ = -1;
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
int64_t scanSampleCount(const std::string& fileName, const LoadedAddOns& loaded, int streamIndex,
                        int rate) {
    av::InputPtr format;
    if (openInput(fileName, loaded, format) != BASS_OK) return -1;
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
int64_t decodeSampleCount(const std::string& fileName, const LoadedAddOns& loaded, bool useFloat) {
    Pipeline pipeline;
    if (pipeline.open(fileName, loaded, useFloat) != BASS_OK) return -1;
    std::vector<uint8_t> scratch;
    int64_t bytes = 0;
    while (pipeline.next(scratch)) {
        bytes += static_cast<int64_t>(scratch.size());
        scratch.clear();
    }
    return bytes / pipeline.blockAlign();
}

// ---------------------------------------------------------------------------------------

// The FFmpeg chain as a stream's source, with the exact length worked out at opening.
class FFmpegSource final : public PcmSource {
  public:
    int open(const std::string& fileName, const LoadedAddOns& loaded, bool useFloat) {
        if (const int rc = pipeline_.open(fileName, loaded, useFloat); rc != BASS_OK) return rc;
        if (pipeline_.lengthFrom() == LengthFrom::StreamDuration)
            samples_ = pipeline_.containerSamples();
        if (samples_ < 0)
            samples_ = scanSampleCount(fileName, loaded, pipeline_.streamIndex(), pipeline_.rate());
        if (samples_ < 0) samples_ = decodeSampleCount(fileName, loaded, useFloat);
        return BASS_OK;
    }

    bool next(std::vector<uint8_t>& out) override { return pipeline_.next(out); }
    int64_t samples() override { return samples_; }
    int channels() const override { return pipeline_.channels(); }
    int rate() const override { return pipeline_.rate(); }
    int bytesPerSample() const override { return pipeline_.bytesPerSample(); }
    DWORD ctype() const override { return pipeline_.ctype(); }
    DWORD origres() const override { return pipeline_.origres(); }
    uint64_t errors() const override { return pipeline_.rejected(); }
    int addOn() const { return pipeline_.addOn(); }

  private:
    Pipeline pipeline_;
    int64_t samples_ = -1;
};

bool beginsWith(const std::string& fileName, std::string_view magic) {
    std::string head(magic.size(), '\0');
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) return false;
    const size_t got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    return got == magic.size() && head == magic;
}

class Stream {
  public:
    int open(const std::string& fileName, DWORD flags, const LoadedAddOns& loaded,
             const std::string& cdDrive) {
        fileName_ = fileName;
        flags_ = flags;
        const bool useFloat = (flags & BASS_SAMPLE_FLOAT) != 0;
        if (const int rc = openSource(fileName, useFloat, loaded, cdDrive); rc != BASS_OK)
            return rc;
        const int64_t samples = source_->samples();
        if (samples < 0) return BASS_ERROR_FILEFORM;
        length_ = static_cast<QWORD>(samples) * static_cast<QWORD>(source_->blockAlign());
        decodeAhead();
        return BASS_OK;
    }

    std::mutex mutex;

    QWORD length() const { return length_; }
    bool active() const { return pending_.size() > pendingStart_ || !ended_; }
    int blockAlign() const { return source_->blockAlign(); }
    DWORD rate() const { return static_cast<DWORD>(source_->rate()); }
    uint64_t errors() const { return source_->errors(); }

    void info(BASS_CHANNELINFO& out) const {
        out.freq = rate();
        out.chans = static_cast<DWORD>(source_->channels());
        out.flags = flags_;
        out.ctype = source_->ctype();
        out.origres = source_->origres();
        out.plugin = plugin_;
        out.filename = fileName_.c_str();
    }

    DWORD read(uint8_t* buffer, DWORD length) {
        length -= length % static_cast<DWORD>(blockAlign());
        while (pending_.size() - pendingStart_ < length && !ended_) pull();
        const size_t n = std::min<size_t>(length, pending_.size() - pendingStart_);
        std::memcpy(buffer, pending_.data() + pendingStart_, n);
        pendingStart_ += n;
        decodeAhead();
        return static_cast<DWORD>(n);
    }

  private:
    // CD track records and WavPack go to their own libraries; everything else to FFmpeg.
    int openSource(const std::string& fileName, bool useFloat, const LoadedAddOns& loaded,
                   const std::string& cdDrive) {
        if (loaded[kCDAddOn]) {
            const int rc = openCDTrackSource(fileName, cdDrive, useFloat, source_);
            if (rc != BASS_ERROR_FILEFORM) {
                plugin_ = kCDAddOn + 1;
                return rc;
            }
        }
        // libwavpack searches a whole megabyte for a block: asked only about files that
        // begin with one.
        if (loaded[kWavPackAddOn] && beginsWith(fileName, "wvpk")) {
            plugin_ = kWavPackAddOn + 1;
            return openWavPackSource(fileName, useFloat, source_);
        }
        auto ffmpeg = std::make_unique<FFmpegSource>();
        if (const int rc = ffmpeg->open(fileName, loaded, useFloat); rc != BASS_OK) return rc;
        plugin_ = ffmpeg->addOn() == kCore ? 0 : static_cast<HPLUGIN>(ffmpeg->addOn() + 1);
        source_ = std::move(ffmpeg);
        return BASS_OK;
    }

    void pull() {
        if (pendingStart_ > 0) {
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<ptrdiff_t>(pendingStart_));
            pendingStart_ = 0;
        }
        if (!source_->next(pending_)) ended_ = true;
    }

    // Keeps at least one piece decoded ahead, so the channel knows it has ended as soon
    // as its last byte has been handed out.
    void decodeAhead() {
        while (pending_.size() == pendingStart_ && !ended_) pull();
    }

    std::unique_ptr<PcmSource> source_;
    HPLUGIN plugin_ = 0;
    std::string fileName_;
    DWORD flags_ = 0;
    QWORD length_ = 0;
    std::vector<uint8_t> pending_;
    size_t pendingStart_ = 0;
    bool ended_ = false;
};

struct Library {
    std::mutex mutex;
    int initCount = 0;
    LoadedAddOns loaded{};
    std::string cdDrive;
    std::map<HSTREAM, std::shared_ptr<Stream>> streams;
    HSTREAM nextHandle = 1;
};

Library& library() {
    static Library instance;
    return instance;
}

std::shared_ptr<Stream> findStream(DWORD handle) {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    const auto it = lib.streams.find(handle);
    return it == lib.streams.end() ? nullptr : it->second;
}

}  // namespace

bool BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid) {
    if (device != 0) return fail(BASS_ERROR_DEVICE, false);
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    ++lib.initCount;
    return succeed(true);
}

std::vector<std::string_view> BASS_AddOnNames() {
    std::vector<std::string_view> names;
    for (const auto& addOn : kAddOns) names.push_back(addOn.file);
    return names;
}

HPLUGIN BASS_PluginLoad(const char* file, DWORD flags) {
    if (!file) return fail<HPLUGIN>(BASS_ERROR_FILEOPEN, 0);
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    if (lib.initCount == 0) return fail<HPLUGIN>(BASS_ERROR_INIT, 0);
    for (size_t i = 0; i < kAddOns.size(); ++i) {
        if (!sameFileName(file, kAddOns[i].file)) continue;
        if (!addOnAvailable(i)) return fail<HPLUGIN>(BASS_ERROR_FILEOPEN, 0);
        const auto handle = static_cast<HPLUGIN>(i + 1);
        if (lib.loaded[i]) return fail(BASS_ERROR_ALREADY, handle);
        lib.loaded[i] = true;
        return succeed(handle);
    }
    return fail<HPLUGIN>(BASS_ERROR_FILEOPEN, 0);
}

HSTREAM BASS_StreamCreateFile(bool mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    if (mem || offset != 0 || length != 0 || !(flags & BASS_STREAM_DECODE))
        return fail<HSTREAM>(BASS_ERROR_NOTAVAIL, 0);
    if (!file) return fail<HSTREAM>(BASS_ERROR_FILEOPEN, 0);
    Library& lib = library();
    LoadedAddOns loaded;
    std::string cdDrive;
    {
        std::lock_guard lock(lib.mutex);
        if (lib.initCount == 0) return fail<HSTREAM>(BASS_ERROR_INIT, 0);
        loaded = lib.loaded;
        cdDrive = lib.cdDrive;
    }
    // Opening reads the file: done outside the table lock so other streams go on.
    auto stream = std::make_shared<Stream>();
    if (const int rc = stream->open(static_cast<const char*>(file), flags, loaded, cdDrive);
        rc != BASS_OK)
        return fail<HSTREAM>(rc, 0);
    std::lock_guard lock(lib.mutex);
    if (lib.initCount == 0) return fail<HSTREAM>(BASS_ERROR_INIT, 0);
    HSTREAM handle = lib.nextHandle;
    while (handle == 0 || lib.streams.count(handle)) ++handle;
    lib.nextHandle = handle + 1;
    lib.streams.emplace(handle, std::move(stream));
    return succeed(handle);
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    const auto stream = findStream(handle);
    if (!stream) return fail(BASS_ERROR_HANDLE, ~QWORD{0});
    if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_NOTAVAIL, ~QWORD{0});
    std::lock_guard lock(stream->mutex);
    return succeed(stream->length());
}

bool BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
    const auto stream = findStream(handle);
    if (!stream) return fail(BASS_ERROR_HANDLE, false);
    if (!info) return fail(BASS_ERROR_ILLPARAM, false);
    std::lock_guard lock(stream->mutex);
    stream->info(*info);
    return succeed(true);
}

bool BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
    const auto stream = findStream(handle);
    if (!stream) return fail(BASS_ERROR_HANDLE, false);
    if (attrib != BASS_ATTRIB_FREQ) return fail(BASS_ERROR_ILLTYPE, false);
    if (!value) return fail(BASS_ERROR_ILLPARAM, false);
    std::lock_guard lock(stream->mutex);
    *value = static_cast<float>(stream->rate());
    return succeed(true);
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    const auto stream = findStream(handle);
    if (!stream) return fail(BASS_ERROR_HANDLE, -1.0);
    std::lock_guard lock(stream->mutex);
    const double bytesPerSecond = static_cast<double>(stream->rate()) * stream->blockAlign();
    return succeed(static_cast<double>(pos) / bytesPerSecond);
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    const auto stream = findStream(handle);
    if (!stream) return fail(BASS_ERROR_HANDLE, BASS_ACTIVE_STOPPED);
    std::lock_guard lock(stream->mutex);
    return succeed(stream->active() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED);
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    constexpr DWORD kError = ~DWORD{0};
    const auto stream = findStream(handle);
    if (!stream) return fail(BASS_ERROR_HANDLE, kError);
    // The high bits select FFT and level queries, which this library does not offer.
    if (length & 0xF0000000u) return fail(BASS_ERROR_NOTAVAIL, kError);
    if (!buffer && length > 0) return fail(BASS_ERROR_ILLPARAM, kError);
    std::lock_guard lock(stream->mutex);
    if (!stream->active()) return fail(BASS_ERROR_ENDED, kError);
    return succeed(stream->read(static_cast<uint8_t*>(buffer), length));
}

QWORD BASS_ChannelGetErrors(DWORD handle) {
    const auto stream = findStream(handle);
    if (!stream) return fail(BASS_ERROR_HANDLE, QWORD{0});
    std::lock_guard lock(stream->mutex);
    return succeed(QWORD{stream->errors()});
}

bool BASS_StreamFree(HSTREAM handle) {
    std::shared_ptr<Stream> stream;
    {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        const auto it = lib.streams.find(handle);
        if (it == lib.streams.end()) return fail(BASS_ERROR_HANDLE, false);
        stream = std::move(it->second);
        lib.streams.erase(it);
    }
    // The FFmpeg contexts go when the last user lets go, outside the table lock.
    stream.reset();
    return succeed(true);
}

bool BASS_Free() {
    std::map<HSTREAM, std::shared_ptr<Stream>> orphans;
    {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        if (lib.initCount == 0) return fail(BASS_ERROR_INIT, false);
        if (--lib.initCount == 0) {
            orphans.swap(lib.streams);
            lib.loaded = {};
        }
    }
    orphans.clear();
    return succeed(true);
}

bool BASS_SetConfigPtr(DWORD option, const void* value) {
    if (option != BASS_CONFIG_CD_DRIVE) return fail(BASS_ERROR_ILLTYPE, false);
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    lib.cdDrive = value ? static_cast<const char*>(value) : "";
    return succeed(true);
}

int BASS_ErrorGetCode() { return lastError; }

}  // namespace sonomorph
