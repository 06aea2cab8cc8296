/*
 * Exposes a Windows Media Format-style set of objects (profile manager, codec info, stream
 * configs, writer, synchronous reader, metadata editor) built on FFmpeg and the project's own ASF
 * header code. Codec info crosses kCodecs with kFormats to hand out IWMStreamConfig objects, and a
 * profile holding one of them drives the writer: SetProfile, SetOutputFilename, BeginWriting,
 * WriteSample calls, then EndWriting, turning 16-bit PCM into WMA packets in an ASF file. The
 * reader goes the other way and needs Open, SetStreamsSelected and SetReadStreamSamples before
 * GetNextSample yields integer PCM. The editor lists computed read-only facts ahead of the
 * header's attributes in a single index space, and Flush rewrites the header in front of the
 * untouched remainder of the file.
 */
#include "formats/wma/wma_runtime.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "media/ffmpeg.h"
#include "tags/bytes.h"
#include "tags/tag_file.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

using av::CodecPtr;
using av::FramePtr;
using av::InputPtr;
using av::OutputPtr;
using av::PacketPtr;
using av::SwrPtr;

// Each UTF-16 code unit is laid out low byte first before utf16ToUtf8 turns the bytes into UTF-8;
// u'A' (0x0041), for example, becomes the bytes 0x41, 0x00.
std::string toUtf8(const std::u16string& s) {
    std::string bytes;
    for (char16_t c : s) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return utf16ToUtf8(bytes, false);
}

// ---------------------------------------------------------------------------------------
// What the layer can encode. Formats are those FFmpeg's WMA encoders accept for any
// input (they refuse less than 24 kbit/s for a channel); the same list serves both.

struct Codec {
    AVCodecID id;
    // Matched by codecOfTag against a WaveFormatEx's wFormatTag, so this value is how a stream
    // config names its codec.
    uint16_t formatTag;
    // FFmpeg encoder name, looked up with avcodec_find_encoder_by_name both by WMLoadRuntime and
    // by BeginWriting.
    const char* encoder;
    // Returned by GetCodecName for this codec's index.
    const char16_t* name;
};

// The position in this array is the codec number used by IWMCodecInfo3, so reordering it renumbers
// the codecs for every caller.
constexpr std::array<Codec, 2> kCodecs{{
    {AV_CODEC_ID_WMAV2, 0x161, "wmav2", u"Windows Media Audio 9 Standard"},
    {AV_CODEC_ID_WMAV1, 0x160, "wmav1", u"Windows Media Audio 1"},
}};

struct Format {
    uint32_t kbps;
    uint32_t rate;
    uint16_t channels;
};

// The position in this array is the format number; every entry is offered for each codec, ordered
// from the highest bit rate down.
constexpr std::array<Format, 22> kFormats{{
    {320, 44100, 2}, {256, 44100, 2}, {192, 48000, 2}, {192, 44100, 2}, {160, 48000, 2},
    {160, 44100, 2}, {128, 48000, 2}, {128, 44100, 2}, {96, 44100, 2},  {64, 48000, 1},
    {64, 44100, 2},  {64, 44100, 1},  {48, 44100, 2},  {48, 44100, 1},  {48, 32000, 2},
    {32, 32000, 1},  {32, 22050, 2},  {24, 22050, 1},  {24, 16000, 2},  {24, 16000, 1},
    {24, 11025, 1},  {24, 8000, 1},
}};

// The found encoder pointer converts to bool; a missing encoder makes WMLoadRuntime report the
// runtime as absent.
bool encoderPresent(const Codec& codec) { return avcodec_find_encoder_by_name(codec.encoder); }

std::u16string describe(const Format& f) {
    // The rate is divided down with integer division, so {128, 44100, 2} reads "128 kbps, 44 kHz,
    // stereo CBR" and 22050 Hz shows as 22 kHz.
    const std::string text = std::to_string(f.kbps) + " kbps, " + std::to_string(f.rate / 1000) +
                             " kHz, " + (f.channels == 1 ? "mono" : "stereo") + " CBR";
    // The text is plain ASCII, so widening each char to char16_t keeps it unchanged.
    return std::u16string(text.begin(), text.end());
}

WM_MEDIA_TYPE mediaTypeOf(const Codec& codec, const Format& f) {
    WM_MEDIA_TYPE t;
    t.majortype = WMStreamType::Audio;
    t.format.wFormatTag = codec.formatTag;
    t.format.nChannels = f.channels;
    t.format.nSamplesPerSec = f.rate;
    // Bytes per second from the bit rate: 128 kbps gives 128 * 1000 / 8 = 16000.
    t.format.nAvgBytesPerSec = f.kbps * 1000 / 8;
    t.format.wBitsPerSample = 16;
    // Two bytes per sample for each channel to match the 16 bits above: 4 for stereo, 2 for mono.
    t.format.nBlockAlign = static_cast<uint16_t>(f.channels * 2);
    return t;
}

// Linear search over kCodecs; null for any other tag, which AddStream and BeginWriting turn into
// NS_E_INVALID_INPUT_FORMAT.
const Codec* codecOfTag(uint16_t tag) {
    for (const auto& c : kCodecs)
        if (c.formatTag == tag) return &c;
    return nullptr;
}

// Decoders the reader uses, by what the ASF stream carries.
bool readableCodec(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS:
        case AV_CODEC_ID_WMAVOICE:
        case AV_CODEC_ID_MP3:
            // Any codec not listed here makes SetReadStreamSamples fail with
            // NS_E_INVALID_INPUT_FORMAT before a decoder is looked up.
            return true;
        default:
            return false;
    }
}

// True when any byte is nonzero, so a 4-byte value 0x00000001 counts as on; a null pointer or zero
// size counts as off.
bool booleanValue(const void* value, uint32_t size) {
    if (!value || size == 0) return false;
    const auto* p = static_cast<const uint8_t*>(value);
    return std::any_of(p, p + size, [](uint8_t b) { return b != 0; });
}

}  // namespace

bool WMLoadRuntime() {
    // Computed once on the first call and cached: the ASF demuxer and muxer must exist and so must
    // every encoder in kCodecs.
    static const bool present = [] {
        if (!av_find_input_format("asf") || !av_guess_format("asf", nullptr, nullptr)) return false;
        return std::all_of(kCodecs.begin(), kCodecs.end(), encoderPresent);
    }();
    return present;
}

// ---------------------------------------------------------------------------------------

HRESULT INSSBuffer::GetBuffer(uint8_t** buffer) {
    // Hands out a pointer into the buffer's own storage rather than a copy, so writes through it
    // land in bytes_.
    if (!buffer) return E_INVALIDARG;
    *buffer = bytes_.data();
    return S_OK;
}

HRESULT INSSBuffer::GetBufferAndLength(uint8_t** buffer, uint32_t* length) {
    // Reports the used length length_, not the capacity that GetMaxLength gives.
    if (!buffer || !length) return E_INVALIDARG;
    *buffer = bytes_.data();
    *length = length_;
    return S_OK;
}

HRESULT INSSBuffer::SetLength(uint32_t length) {
    // The length may reach but not pass the capacity fixed when the buffer was made.
    if (length > bytes_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
}

HRESULT INSSBuffer::GetMaxLength(uint32_t* length) {
    if (!length) return E_INVALIDARG;
    *length = static_cast<uint32_t>(bytes_.size());
    return S_OK;
}

// ---------------------------------------------------------------------------------------

HRESULT IWMStreamConfig::GetStreamType(WMStreamType* type) {
    if (!type) return E_INVALIDARG;
    *type = type_.majortype;
    return S_OK;
}

HRESULT IWMStreamConfig::GetStreamNumber(uint16_t* number) {
    if (!number) return E_INVALIDARG;
    *number = number_;
    return S_OK;
}

HRESULT IWMStreamConfig::SetStreamNumber(uint16_t number) {
    // Only stream numbers 1 to 127 are accepted; 0 and anything larger fail.
    if (number == 0 || number > 127) return E_INVALIDARG;
    number_ = number;
    return S_OK;
}

HRESULT IWMStreamConfig::GetBitrate(uint32_t* bitrate) {
    if (!bitrate) return E_INVALIDARG;
    *bitrate = bitrate_;
    return S_OK;
}

HRESULT IWMStreamConfig::SetBitrate(uint32_t bitrate) {
    // Not checked here; the value becomes the encoder's bit_rate in BeginWriting, where the
    // encoder may refuse it.
    bitrate_ = bitrate;
    return S_OK;
}

HRESULT IWMStreamConfig::GetMediaType(WM_MEDIA_TYPE* type, uint32_t* size) {
    // Size-query protocol: with a null type only the needed size is reported, and a too small
    // *size gets the needed size plus ASF_E_BUFFERTOOSMALL; on success *size is left as passed.
    if (!size) return E_INVALIDARG;
    if (!type) {
        *size = sizeof(WM_MEDIA_TYPE);
        return S_OK;
    }
    if (*size < sizeof(WM_MEDIA_TYPE)) {
        *size = sizeof(WM_MEDIA_TYPE);
        return ASF_E_BUFFERTOOSMALL;
    }
    *type = type_;
    return S_OK;
}

HRESULT IWMStreamConfig::SetMediaType(const WM_MEDIA_TYPE* type) {
    // The major type cannot change, so a config created as audio stays audio.
    if (!type || type->majortype != type_.majortype) return E_INVALIDARG;
    type_ = *type;
    return S_OK;
}

HRESULT IWMStreamConfig::SetProperty(const std::string& name, const void* value, uint32_t size) {
    // Only the VBR-enabled property with a 4-byte value is known here.
    if (name != g_wszVBREnabled || size != 4) return NS_E_UNSUPPORTED_PROPERTY;
    // The encoders here are constant-bitrate only.
    if (booleanValue(value, size)) return NS_E_UNSUPPORTED_PROPERTY;
    // Switching VBR off is the one change that succeeds.
    vbr_ = false;
    return S_OK;
}

HRESULT IWMStreamConfig::QueryMediaProps(std::shared_ptr<IWMStreamConfig>& props) {
    // Media props and property vault are this same object, so changes through either reach the
    // config; shared_from_this needs the config to be owned by a shared_ptr, as the configs made
    // in this file are.
    props = shared_from_this();
    return S_OK;
}

HRESULT IWMStreamConfig::QueryPropertyVault(std::shared_ptr<IWMStreamConfig>& vault) {
    vault = shared_from_this();
    return S_OK;
}

// ---------------------------------------------------------------------------------------

HRESULT IWMProfile::CreateNewStream(WMStreamType type, std::shared_ptr<IWMStreamConfig>& config) {
    // The new config gets the next stream number (1 for an empty profile) but joins the profile
    // only through AddStream.
    if (type != WMStreamType::Audio) return NS_E_INVALID_REQUEST;
    config = std::make_shared<IWMStreamConfig>();
    config->type_.majortype = type;
    config->number_ = static_cast<uint16_t>(streams_.size() + 1);
    return S_OK;
}

HRESULT IWMProfile::AddStream(const std::shared_ptr<IWMStreamConfig>& config) {
    if (!config) return E_INVALIDARG;
    // One audio stream per file is all the writer makes.
    if (!streams_.empty()) return NS_E_INVALID_REQUEST;
    // The format tag must belong to kCodecs, which configs from GetCodecFormat always carry.
    if (!codecOfTag(config->type_.format.wFormatTag)) return NS_E_INVALID_INPUT_FORMAT;
    streams_.push_back(config);
    return S_OK;
}

HRESULT IWMProfile::GetStreamCount(uint32_t* count) {
    if (!count) return E_INVALIDARG;
    *count = static_cast<uint32_t>(streams_.size());
    return S_OK;
}

HRESULT IWMProfile::GetStream(uint32_t index, std::shared_ptr<IWMStreamConfig>& config) {
    if (index >= streams_.size()) return E_INVALIDARG;
    // The caller gets a shared pointer to the profile's own config, so changes made through it
    // alter the profile.
    config = streams_[index];
    return S_OK;
}

// ---------------------------------------------------------------------------------------

HRESULT IWMCodecInfo3::GetCodecInfoCount(WMStreamType type, uint32_t* count) {
    if (!count) return E_INVALIDARG;
    *count = type == WMStreamType::Audio ? static_cast<uint32_t>(kCodecs.size()) : 0;
    return S_OK;
}

HRESULT IWMCodecInfo3::GetCodecFormatCount(WMStreamType type, uint32_t codec, uint32_t* count) {
    // The codec number indexes kCodecs and must be below its size.
    if (!count || type != WMStreamType::Audio || codec >= kCodecs.size()) return E_INVALIDARG;
    // No VBR formats exist: with VBR enabled the list is empty.
    *count = vbr_[codec] ? 0 : static_cast<uint32_t>(kFormats.size());
    return S_OK;
}

HRESULT IWMCodecInfo3::GetCodecName(WMStreamType type, uint32_t codec, std::u16string* name) {
    if (!name || type != WMStreamType::Audio || codec >= kCodecs.size()) return E_INVALIDARG;
    *name = kCodecs[codec].name;
    return S_OK;
}

// Reuses the count check, so a codec with VBR switched on offers no format; codec 0 with format 7
// yields a wmav2 config at 44100 Hz stereo with bitrate_ 128000 and nAvgBytesPerSec 16000.
HRESULT IWMCodecInfo3::GetCodecFormat(WMStreamType type, uint32_t codec, uint32_t format,
                                      std::shared_ptr<IWMStreamConfig>& config) {
    uint32_t count = 0;
    if (const HRESULT r = GetCodecFormatCount(type, codec, &count); FAILED(r)) return r;
    if (format >= count) return E_INVALIDARG;
    config = std::make_shared<IWMStreamConfig>();
    config->type_ = mediaTypeOf(kCodecs[codec], kFormats[format]);
    // Bits per second, as the encoder's bit_rate expects.
    config->bitrate_ = kFormats[format].kbps * 1000;
    return S_OK;
}

HRESULT IWMCodecInfo3::GetCodecFormatDesc(WMStreamType type, uint32_t codec, uint32_t format,
                                          std::shared_ptr<IWMStreamConfig>& config,
                                          std::u16string* description) {
    if (const HRESULT r = GetCodecFormat(type, codec, format, config); FAILED(r)) return r;
    // The description is optional; config is filled even when it is null.
    if (description) *description = describe(kFormats[format]);
    return S_OK;
}

HRESULT IWMCodecInfo3::SetCodecEnumerationSetting(WMStreamType type, uint32_t codec,
                                                  const std::string& name, const void* value,
                                                  uint32_t size) {
    if (type != WMStreamType::Audio || codec >= kCodecs.size()) return E_INVALIDARG;
    // Same rule as IWMStreamConfig::SetProperty: only a request to switch VBR off is accepted.
    if (name != g_wszVBREnabled || size != 4) return NS_E_UNSUPPORTED_PROPERTY;
    if (booleanValue(value, size)) return NS_E_UNSUPPORTED_PROPERTY;
    vbr_[codec] = false;
    return S_OK;
}

HRESULT IWMProfileManager::CreateEmptyProfile(uint32_t version,
                                              std::shared_ptr<IWMProfile>& profile) {
    // Only the version 9 constant is accepted.
    if (version != WMT_VER_9_0) return E_INVALIDARG;
    profile = std::make_shared<IWMProfile>();
    return S_OK;
}

HRESULT IWMProfileManager::QueryCodecInfo3(std::shared_ptr<IWMCodecInfo3>& info) {
    // A fresh object on each call, so a VBR setting made on one codec info object is not seen by
    // another.
    info = std::make_shared<IWMCodecInfo3>();
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Writer: PCM samples -> FFmpeg's WMA encoder -> ASF muxer.

struct IWMWriter::Impl {
    std::shared_ptr<IWMProfile> profile;
    std::string fileName;
    OutputPtr output;
    CodecPtr codec;
    FramePtr frame;
    PacketPtr packet;
    AVStream* stream = nullptr;
    // The PCM layout WriteSample expects: interleaved 16-bit samples with the stream's channel
    // count, set by BeginWriting.
    WaveFormatEx input;
    std::vector<uint8_t> pending;  // interleaved 16-bit PCM not yet a whole frame
    // Negative until the first WriteSample, whose time then fixes the first frame's timestamp.
    int64_t nextPts = -1;          // in samples
    bool writing = false;
    bool headerWritten = false;

    // Pulls every packet the encoder has ready; EAGAIN (it needs more input) and EOF (flushed)
    // both end the loop with success.
    HRESULT drain() {
        for (;;) {
            const int rc = avcodec_receive_packet(codec.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return S_OK;
            if (rc < 0) return E_FAIL;
            // The muxer may change the stream's time base when the header is written, so packet
            // times are rescaled from the encoder's 1/sample_rate base.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(output.get(), packet.get());
            av_packet_unref(packet.get());
            if (written < 0) return E_FAIL;
        }
    }

    // Encodes one frame from the first `samples` sample frames of `pending` (the rest
    // of the frame is silence).
    HRESULT encodeFrame(int samples) {
        // The encoder may still hold a reference to the previous frame's buffers, so the frame is
        // made writable before it is refilled.
        if (av_frame_make_writable(frame.get()) < 0) return E_OUTOFMEMORY;
        // Requires pending to hold at least `samples` whole sample frames, since it is read and
        // then erased by that many.
        const int channels = input.nChannels;
        const auto* pcm = reinterpret_cast<const int16_t*>(pending.data());
        for (int ch = 0; ch < channels; ++ch) {
            auto* plane = reinterpret_cast<float*>(frame->extended_data[ch]);
            for (int i = 0; i < frame->nb_samples; ++i)
                plane[i] = i < samples ? pcm[i * channels + ch] / 32768.0f : 0.0f;
        }
        frame->pts = nextPts;
        // The timestamp advances by the full frame size even for a short final frame, since the
        // padding is encoded too.
        nextPts += frame->nb_samples;
        // Drops exactly the consumed bytes: 2048 stereo sample frames remove 2048 * 4 = 8192
        // bytes.
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<ptrdiff_t>(samples) * input.nBlockAlign);
        if (avcodec_send_frame(codec.get(), frame.get()) < 0) return E_FAIL;
        return drain();
    }
};

// Constructor and destructor live here, where Impl is a complete type, as std::unique_ptr of it
// requires.
IWMWriter::IWMWriter() : impl_(std::make_unique<Impl>()) {}
IWMWriter::~IWMWriter() = default;

HRESULT IWMWriter::SetProfile(const std::shared_ptr<IWMProfile>& profile) {
    // The profile cannot be swapped once writing has begun.
    if (!profile || impl_->writing) return E_INVALIDARG;
    // Exactly one stream is required, the one BeginWriting encodes.
    if (profile->streams_.size() != 1) return NS_E_INVALID_REQUEST;
    impl_->profile = profile;
    return S_OK;
}

HRESULT IWMWriter::SetOutputFilename(const std::u16string& name) {
    if (name.empty() || impl_->writing) return E_INVALIDARG;
    // Stored as UTF-8, the form used for the file: URL in BeginWriting.
    impl_->fileName = toUtf8(name);
    return S_OK;
}

HRESULT IWMWriter::BeginWriting() {
    Impl& w = *impl_;
    // Needs SetProfile and SetOutputFilename first and cannot be called twice without EndWriting
    // in between.
    if (!w.profile || w.fileName.empty() || w.writing) return NS_E_INVALID_REQUEST;
    const IWMStreamConfig& config = *w.profile->streams_.front();
    const WaveFormatEx& wave = config.type_.format;
    const Codec* codecDef = codecOfTag(wave.wFormatTag);
    // Only mono or stereo with a nonzero rate and a codec from kCodecs can be encoded.
    if (!codecDef || wave.nChannels < 1 || wave.nChannels > 2 || wave.nSamplesPerSec == 0)
        return NS_E_INVALID_INPUT_FORMAT;
    const AVCodec* encoder = avcodec_find_encoder_by_name(codecDef->encoder);
    if (!encoder) return NS_E_INVALID_INPUT_FORMAT;

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "asf", nullptr) < 0 || !raw)
        return E_OUTOFMEMORY;
    w.output.reset(raw);
    w.codec.reset(avcodec_alloc_context3(encoder));
    w.frame.reset(av_frame_alloc());
    w.packet.reset(av_packet_alloc());
    if (!w.codec || !w.frame || !w.packet) return E_OUTOFMEMORY;
    // Planar float input: the layout encodeFrame fills.
    w.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    w.codec->sample_rate = static_cast<int>(wave.nSamplesPerSec);
    av_channel_layout_default(&w.codec->ch_layout, wave.nChannels);
    w.codec->bit_rate = config.bitrate_;
    // A 1/sample_rate time base makes pts count samples, the unit nextPts uses.
    w.codec->time_base = AVRational{1, w.codec->sample_rate};
    // Muxers that keep codec setup in the file header need the encoder to produce it as global
    // extradata.
    if (w.output->oformat->flags & AVFMT_GLOBALHEADER)
        w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The encoder refuses rate and bit-rate pairs it cannot make; that surfaces as
    // NS_E_INVALID_INPUT_FORMAT.
    if (avcodec_open2(w.codec.get(), encoder, nullptr) < 0) return NS_E_INVALID_INPUT_FORMAT;

    w.stream = avformat_new_stream(w.output.get(), nullptr);
    if (!w.stream) return E_OUTOFMEMORY;
    // The profile's stream number becomes the stream id given to the muxer.
    w.stream->id = config.number_;
    if (avcodec_parameters_from_context(w.stream->codecpar, w.codec.get()) < 0)
        return E_OUTOFMEMORY;
    w.stream->time_base = w.codec->time_base;

    w.frame->format = AV_SAMPLE_FMT_FLTP;
    w.frame->sample_rate = w.codec->sample_rate;
    // A frame_size of 0 means the encoder takes frames of any size; 2048 samples are used then.
    w.frame->nb_samples = w.codec->frame_size > 0 ? w.codec->frame_size : 2048;
    if (av_channel_layout_copy(&w.frame->ch_layout, &w.codec->ch_layout) < 0 ||
        av_frame_get_buffer(w.frame.get(), 0) < 0)
        return E_OUTOFMEMORY;

    // The name is a file and nothing else, whatever it looks like.
    if (avio_open(&w.output->pb, ("file:" + w.fileName).c_str(), AVIO_FLAG_WRITE) < 0)
        return NS_E_FILE_OPEN_FAILED;
    // The header must be written before any packet; only after it succeeds is writing set, so an
    // earlier failure leaves BeginWriting callable again.
    if (avformat_write_header(w.output.get(), nullptr) < 0) return E_FAIL;
    w.headerWritten = true;
    w.input.nChannels = wave.nChannels;
    w.input.nSamplesPerSec = wave.nSamplesPerSec;
    w.input.wBitsPerSample = 16;
    // Matches mediaTypeOf's layout: a stereo stream expects 4-byte sample frames.
    w.input.nBlockAlign = static_cast<uint16_t>(wave.nChannels * 2);
    w.writing = true;
    return S_OK;
}

HRESULT IWMWriter::AllocateSample(uint32_t size, std::shared_ptr<INSSBuffer>& sample) {
    try {
        // The buffer holds `size` bytes; an allocation failure is reported as E_OUTOFMEMORY
        // instead of thrown.
        sample = std::make_shared<INSSBuffer>(size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The third argument is ignored; only input 0 exists.
HRESULT IWMWriter::WriteSample(uint32_t input, uint64_t time, uint32_t,
                               const std::shared_ptr<INSSBuffer>& sample) {
    Impl& w = *impl_;
    if (!w.writing) return NS_E_INVALID_REQUEST;
    if (input != 0 || !sample) return E_INVALIDARG;
    // Only whole sample frames are accepted: with stereo 16-bit (block align 4) a 4410-byte sample
    // is refused and 4408 bytes pass.
    if (sample->length_ % w.input.nBlockAlign != 0) return NS_E_INVALID_DATA;
    // The first sample's time places the stream; later ones follow without gaps.
    if (w.nextPts < 0) w.nextPts = static_cast<int64_t>(time / 10000000.0 * w.input.nSamplesPerSec);
    w.pending.insert(w.pending.end(), sample->bytes_.begin(),
                     sample->bytes_.begin() + sample->length_);
    const int frameSamples = w.frame->nb_samples;
    // Encodes as many whole frames as are pending; any remainder waits for the next call or for
    // EndWriting.
    while (w.pending.size() >= static_cast<size_t>(frameSamples) * w.input.nBlockAlign)
        if (const HRESULT r = w.encodeFrame(frameSamples); FAILED(r)) return r;
    return S_OK;
}

HRESULT IWMWriter::EndWriting() {
    Impl& w = *impl_;
    if (!w.writing) return NS_E_INVALID_REQUEST;
    // Cleared first, so even after a failure below no further samples are accepted.
    w.writing = false;
    // A file with no samples still starts its timestamps at 0.
    if (w.nextPts < 0) w.nextPts = 0;
    HRESULT r = S_OK;
    if (!w.pending.empty())
        r = w.encodeFrame(static_cast<int>(w.pending.size() / w.input.nBlockAlign));
    // A null frame switches the encoder to flushing, and drain then collects its last packets up
    // to EOF.
    if (!FAILED(r) && avcodec_send_frame(w.codec.get(), nullptr) >= 0) r = w.drain();
    // The trailer is attempted even after an earlier failure, and that earlier error is the one
    // returned.
    if (av_write_trailer(w.output.get()) < 0 && !FAILED(r)) r = E_FAIL;
    // Releases the output context; a later BeginWriting builds a new one.
    w.output.reset();
    return r;
}

// ---------------------------------------------------------------------------------------
// Synchronous reader: ASF demuxer -> WMA decoder -> interleaved integer PCM.

struct IWMSyncReader::Impl {
    InputPtr input;
    CodecPtr codec;
    FramePtr frame;
    PacketPtr packet;
    SwrPtr swr;
    std::shared_ptr<IWMProfile> profile;
    std::shared_ptr<IWMStreamConfig> output;
    int streamIndex = -1;   // FFmpeg's index of the selected stream
    uint16_t selected = 0;  // its ASF stream number
    int bits = 16;          // 16, 24 or 32
    // Sample frames handed out so far, the basis of GetNextSample's timestamps.
    int64_t samplesOut = 0;
    // Set once the end of the file was reached and a null packet sent to flush the decoder.
    bool draining = false;
    bool ended = false;
    // Counts decoder errors since Open, without resetting on success; more than 256 ends the
    // stream.
    int errorsInARow = 0;

    // Converts one decoded frame into `out` (interleaved, `bits` wide).
    bool convert(const AVFrame& f, std::vector<uint8_t>& out) {
        const int channels = codec->ch_layout.nb_channels;
        // A frame with no samples or a channel count differing from the decoder's is refused, and
        // GetNextSample skips it.
        if (f.nb_samples <= 0 || f.ch_layout.nb_channels != channels) return false;
        // 24-bit output is converted at 32 bits first and packed afterwards.
        const AVSampleFormat target = bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
        // The converter is built from the first frame's format and rate and reused, so later
        // frames are converted with those settings.
        if (!swr) {
            SwrContext* raw = nullptr;
            if (swr_alloc_set_opts2(&raw, &codec->ch_layout, target, f.sample_rate,
                                    &codec->ch_layout, static_cast<AVSampleFormat>(f.format),
                                    f.sample_rate, 0, nullptr) < 0)
                return false;
            swr.reset(raw);
            if (swr_init(swr.get()) < 0) return false;
        }
        const int width = bits == 16 ? 2 : 4;
        // Room for every input sample frame; with equal rates the converter returns at most that
        // many.
        std::vector<uint8_t> wide(static_cast<size_t>(f.nb_samples) * channels * width);
        uint8_t* dst = wide.data();
        const int n = swr_convert(swr.get(), &dst, f.nb_samples,
                                  const_cast<const uint8_t**>(f.extended_data), f.nb_samples);
        if (n < 0) return false;
        // Trimmed to the n sample frames the converter actually produced.
        wide.resize(static_cast<size_t>(n) * channels * width);
        if (bits != 24) {
            out = std::move(wide);
        } else {
            // The upper three bytes of each 32-bit sample.
            out.resize(wide.size() / 4 * 3);
            // Keeps bytes 1 to 3 of each 32-bit sample, on a little-endian host its upper three:
            // 0x12345678 stored as 78 56 34 12 yields 56 34 12, the 24-bit value 0x123456.
            for (size_t i = 0, o = 0; i < wide.size(); i += 4, o += 3)
                std::memcpy(&out[o], &wide[i + 1], 3);
        }
        // Only successful conversions advance the count, so skipped frames leave no gap in the
        // timestamps.
        samplesOut += n;
        return true;
    }

    // The next decoded frame; false at the end of the stream.
    bool nextFrame() {
        for (;;) {
            // The decoder is asked first, since one packet can hold several frames.
            const int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0) return true;
            // The end: EOF, or a decoder asking for more input after the flush packet has already
            // been sent.
            if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && draining)) return false;
            // Other decode errors are skipped and decoding continues until the count passes 256.
            if (rc != AVERROR(EAGAIN) && ++errorsInARow > 256) return false;
            if (rc != AVERROR(EAGAIN)) continue;
            for (;;) {
                // A failed read, end of file or error alike, flushes the decoder with a null
                // packet.
                if (av_read_frame(input.get(), packet.get()) < 0) {
                    avcodec_send_packet(codec.get(), nullptr);
                    draining = true;
                    break;
                }
                // Packets of other streams are dropped; SetStreamsSelected also tells the demuxer
                // to discard them.
                const bool ours = packet->stream_index == streamIndex;
                // A damaged packet is dropped; the next one follows.
                if (ours) avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
                if (ours) break;
            }
        }
    }
};

IWMSyncReader::IWMSyncReader() : impl_(std::make_unique<Impl>()) {}
IWMSyncReader::~IWMSyncReader() = default;

HRESULT IWMSyncReader::Open(const std::u16string& name) {
    // Resets every earlier state, so reopening starts clean.
    Close();
    Impl& r = *impl_;
    const std::string path = toUtf8(name);
    if (path.empty()) return E_INVALIDARG;
    // Protected content is never decoded.
    AsfHeader header;
    // The project's ASF header parser checks the file before FFmpeg touches it; a file it cannot
    // parse is refused.
    if (!readAsfHeader(path, header)) return NS_E_INVALID_DATA;
    // A protected file is refused here, before any decoder is created.
    if (header.isProtected) return NS_E_DRM_UNSUPPORTED_PROPERTY;

    if (av::openFile(path, "asf", r.input, av_find_input_format("asf")) < 0)
        return NS_E_FILE_OPEN_FAILED;
    // Stream probing fills in the channel count, rate and bit rate copied into the profile below.
    if (avformat_find_stream_info(r.input.get(), nullptr) < 0) return NS_E_INVALID_DATA;

    r.profile = std::make_shared<IWMProfile>();
    // One config per FFmpeg stream, in FFmpeg's order; st->id serves as the ASF stream number, the
    // value SetStreamsSelected matches.
    for (unsigned i = 0; i < r.input->nb_streams; ++i) {
        const AVStream* st = r.input->streams[i];
        auto config = std::make_shared<IWMStreamConfig>();
        const AVMediaType kind = st->codecpar->codec_type;
        config->type_.majortype = kind == AVMEDIA_TYPE_AUDIO   ? WMStreamType::Audio
                                  : kind == AVMEDIA_TYPE_VIDEO ? WMStreamType::Video
                                                               : WMStreamType::Other;
        config->number_ = static_cast<uint16_t>(st->id);
        // A negative (unknown) bit rate is reported as 0.
        config->bitrate_ = static_cast<uint32_t>(std::max<int64_t>(st->codecpar->bit_rate, 0));
        config->type_.format.wFormatTag = static_cast<uint16_t>(st->codecpar->codec_tag);
        config->type_.format.nChannels = static_cast<uint16_t>(st->codecpar->ch_layout.nb_channels);
        config->type_.format.nSamplesPerSec = static_cast<uint32_t>(st->codecpar->sample_rate);
        r.profile->streams_.push_back(config);
    }
    // Frame and packet are made here; the decoder waits for SetReadStreamSamples.
    r.frame.reset(av_frame_alloc());
    r.packet.reset(av_packet_alloc());
    if (!r.frame || !r.packet) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT IWMSyncReader::QueryProfile(std::shared_ptr<IWMProfile>& profile) {
    // Available only after Open has built the profile.
    if (!impl_->profile) return NS_E_INVALID_REQUEST;
    profile = impl_->profile;
    return S_OK;
}

HRESULT IWMSyncReader::SetStreamsSelected(uint16_t count, const uint16_t* streams,
                                          const int* selections) {
    Impl& r = *impl_;
    if (!r.input || count == 0 || !streams || !selections) return E_INVALIDARG;
    for (uint16_t i = 0; i < count; ++i) {
        // Only entries switched on count; the others are ignored.
        if (selections[i] != WMT_ON) continue;
        for (unsigned s = 0; s < r.input->nb_streams; ++s) {
            if (r.input->streams[s]->id != streams[i]) continue;
            // Switching on a non-audio stream fails the whole call.
            if (r.input->streams[s]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                return NS_E_INVALID_REQUEST;
            // When several audio streams are switched on, the last one matched in the list is
            // kept.
            r.streamIndex = static_cast<int>(s);
            r.selected = streams[i];
        }
    }
    // Nothing was selected, so there is no stream to decode.
    if (r.streamIndex < 0) return E_INVALIDARG;
    for (unsigned s = 0; s < r.input->nb_streams; ++s)
        if (static_cast<int>(s) != r.streamIndex) r.input->streams[s]->discard = AVDISCARD_ALL;
    return S_OK;
}

HRESULT IWMSyncReader::SetReadStreamSamples(uint16_t stream, bool compressed) {
    Impl& r = *impl_;
    // Must follow SetStreamsSelected and name the stream it selected.
    if (!r.input || r.streamIndex < 0 || stream != r.selected) return E_INVALIDARG;
    // Compressed delivery is not offered.
    if (compressed) return NS_E_INVALID_REQUEST;  // only decoded samples are offered
    const AVStream* st = r.input->streams[r.streamIndex];
    if (!readableCodec(st->codecpar->codec_id)) return NS_E_INVALID_INPUT_FORMAT;
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return NS_E_INVALID_INPUT_FORMAT;
    r.codec.reset(avcodec_alloc_context3(decoder));
    if (!r.codec) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(r.codec.get(), st->codecpar) < 0) return E_OUTOFMEMORY;
    // The decoder gets the stream's time base to interpret packet timestamps.
    r.codec->pkt_timebase = st->time_base;
    if (avcodec_open2(r.codec.get(), decoder, nullptr) < 0) return NS_E_INVALID_INPUT_FORMAT;
    // An unspecified channel order is replaced by the default layout for the same count, e.g. 2
    // channels become stereo, giving the converter an order it can use.
    if (r.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = r.codec->ch_layout.nb_channels;
        av_channel_layout_uninit(&r.codec->ch_layout);
        av_channel_layout_default(&r.codec->ch_layout, channels);
    }

    // Integer decoders deliver their own width; float ones 16 bits unless the stream
    // was made from 24-bit audio.
    const auto format = r.codec->sample_fmt;
    // 32-bit integer decoders give 24 bits when bits_per_raw_sample is 1 to 24 and 32 otherwise:
    // 24 yields 24, 0 yields 32.
    const bool wide = format == AV_SAMPLE_FMT_S32 || format == AV_SAMPLE_FMT_S32P;
    if (wide)
        r.bits = r.codec->bits_per_raw_sample > 0 && r.codec->bits_per_raw_sample <= 24 ? 24 : 32;
    else if (format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P)
        r.bits = 16;
    else
        r.bits = st->codecpar->bits_per_coded_sample == 24 ? 24 : 16;

    // Describes the PCM GetNextSample returns: 48000 Hz stereo at 24 bits has block align 6 and
    // 288000 bytes per second.
    r.output = std::make_shared<IWMStreamConfig>();
    WaveFormatEx& out = r.output->type_.format;
    r.output->type_.majortype = WMStreamType::Audio;
    out.wFormatTag = kWaveFormatPCM;
    out.nChannels = static_cast<uint16_t>(r.codec->ch_layout.nb_channels);
    out.nSamplesPerSec = static_cast<uint32_t>(r.codec->sample_rate);
    out.wBitsPerSample = static_cast<uint16_t>(r.bits);
    out.nBlockAlign = static_cast<uint16_t>(out.nChannels * (r.bits / 8));
    out.nAvgBytesPerSec = out.nSamplesPerSec * out.nBlockAlign;
    return S_OK;
}

HRESULT IWMSyncReader::GetOutputCount(uint32_t* count) {
    if (!count) return E_INVALIDARG;
    *count = impl_->output ? 1 : 0;
    return S_OK;
}

HRESULT IWMSyncReader::GetOutputProps(uint32_t output,
                                      std::shared_ptr<IWMOutputMediaProps>& props) {
    // Only output 0 exists, and only after SetReadStreamSamples.
    if (output != 0 || !impl_->output) return E_INVALIDARG;
    props = impl_->output;
    return S_OK;
}

// The first argument is ignored; samples always come from the selected stream.
HRESULT IWMSyncReader::GetNextSample(uint16_t, std::shared_ptr<INSSBuffer>& sample, uint64_t* time,
                                     uint64_t* duration, uint32_t* flags, uint32_t* output,
                                     uint16_t* streamNumber) {
    Impl& r = *impl_;
    // Needs the decoder opened by SetReadStreamSamples.
    if (!r.codec) return NS_E_INVALID_REQUEST;
    // Once the end has been seen, later calls report it again without touching the decoder.
    if (r.ended) return NS_E_NO_MORE_SAMPLES;
    std::vector<uint8_t> pcm;
    for (;;) {
        if (!r.nextFrame()) {
            r.ended = true;
            return NS_E_NO_MORE_SAMPLES;
        }
        const int64_t before = r.samplesOut;
        const bool converted = r.convert(*r.frame, pcm);
        av_frame_unref(r.frame.get());
        // Frames the converter refuses or that produce no samples are skipped and the next frame
        // is fetched.
        if (!converted || pcm.empty()) continue;
        const int rate = r.codec->sample_rate;
        sample = std::make_shared<INSSBuffer>(static_cast<uint32_t>(pcm.size()));
        std::copy(pcm.begin(), pcm.end(), sample->bytes_.begin());
        sample->length_ = static_cast<uint32_t>(pcm.size());
        // Times come from the running sample count in 100 ns units: 88200 samples already out at
        // 44100 Hz gives 20,000,000 (2 s); since each is derived from the count, rounding never
        // accumulates.
        if (time) *time = static_cast<uint64_t>(before * 10000000 / rate);
        // 2048 samples at 44100 Hz last 2048 * 10,000,000 / 44100 = 464399 units, truncated.
        if (duration) *duration = static_cast<uint64_t>((r.samplesOut - before) * 10000000 / rate);
        if (flags) *flags = 0;
        if (output) *output = 0;
        if (streamNumber) *streamNumber = r.selected;
        return S_OK;
    }
}

HRESULT IWMSyncReader::Close() {
    *impl_ = Impl{};
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Metadata editor over our own ASF header code.

namespace {

// The value as appendLe32 lays it out in four bytes.
std::string dword(uint32_t v) {
    std::string s;
    appendLe32(s, v);
    return s;
}
// Low 32 bits first, then the high 32, so with little-endian dwords the whole 64-bit value is
// little-endian.
std::string qword(uint64_t v) { return dword(static_cast<uint32_t>(v)) + dword(uint32_t(v >> 32)); }

}  // namespace

// The header info object lives as long as the editor and is reused across Open and Close; callers
// holding it see it closed between files.
IWMMetadataEditor::IWMMetadataEditor() : info_(std::make_shared<IWMHeaderInfo3>()) {}

HRESULT IWMMetadataEditor::Open(const std::u16string& name) {
    Close();
    const std::string path = toUtf8(name);
    if (path.empty()) return E_INVALIDARG;
    // Parses the header and learns the file size, both needed for the facts below and for Flush.
    if (!readAsfHeader(path, header_, &fileSize_)) return NS_E_INVALID_DATA;
    path_ = path;
    auto& facts = info_->facts_;
    const auto flag = [](bool b) { return dword(b ? 1 : 0); };
    // Nine computed, read-only facts fixed in this order take indices 0 to 8; the header's own
    // attributes follow from index 9.
    facts = {
        {"Duration", kAsfTypeQword, qword(header_.duration())},
        {"Bitrate", kAsfTypeDword, dword(header_.audioBitrate())},
        {"FileSize", kAsfTypeQword, qword(static_cast<uint64_t>(fileSize_))},
        {"IsVBR", kAsfTypeBool, flag(header_.isVBR())},
        {"Is_Protected", kAsfTypeBool, flag(header_.isProtected)},
        {"Seekable", kAsfTypeBool, flag(header_.seekable)},
        {"Broadcast", kAsfTypeBool, flag(header_.broadcast)},
        {"HasAudio", kAsfTypeBool, flag(!header_.audioStreams.empty())},
        {"HasVideo", kAsfTypeBool, flag(header_.videoStreams != 0)},
    };
    info_->header_ = &header_;
    info_->open_ = true;
    info_->changed_ = false;
    return S_OK;
}

HRESULT IWMMetadataEditor::Flush() {
    if (!info_->open_) return NS_E_INVALID_REQUEST;
    // Nothing changed, nothing is written.
    if (!info_->changed_) return S_OK;
    // headerSize() is taken as where the data after the header starts; a 1,000,000-byte file with
    // headerSize() 5,000 gives rest 995,000.
    const uint64_t rest = static_cast<uint64_t>(fileSize_) - header_.headerSize();
    std::vector<FilePiece> pieces;
    pieces.emplace_back(header_.serialize(rest));
    // The new header is followed by the original bytes from headerSize() to the end of the file,
    // which are copied unchanged.
    pieces.emplace_back(FileRange{static_cast<int64_t>(header_.headerSize()), fileSize_});
    // On failure changed_ stays set, so a later Flush tries again.
    if (!rewriteFile(path_, pieces)) return E_FAIL;
    info_->changed_ = false;
    return S_OK;
}

HRESULT IWMMetadataEditor::Close() {
    // Pending changes are dropped, not flushed.
    info_->open_ = false;
    info_->header_ = nullptr;
    info_->facts_.clear();
    path_.clear();
    header_ = AsfHeader{};
    return S_OK;
}

HRESULT IWMMetadataEditor::QueryHeaderInfo3(std::shared_ptr<IWMHeaderInfo3>& info) {
    info = info_;
    return S_OK;
}

HRESULT IWMHeaderInfo3::GetAttributeCount(uint16_t stream, uint16_t* count) {
    if (!open_ || !count) return NS_E_INVALID_REQUEST;
    *count = stream == 0 ? static_cast<uint16_t>(
                               std::min<size_t>(facts_.size() + header_->attributes.size(), 0xFFFF))
                         : 0;
    return S_OK;
}

HRESULT IWMHeaderInfo3::GetAttributeByIndex(uint16_t index, uint16_t* stream, std::string* name,
                                            uint16_t* type, std::string* value, uint32_t* length) {
    // length is required, the other outputs are optional.
    if (!open_ || !length) return NS_E_INVALID_REQUEST;
    const std::string* n = nullptr;
    const std::string* v = nullptr;
    uint16_t t = 0;
    // Indices below the fact count address facts; higher ones address header attributes, so with
    // nine facts index 9 is attributes[0].
    if (index < facts_.size()) {
        n = &facts_[index].name;
        v = &facts_[index].value;
        t = facts_[index].type;
    } else if (index - facts_.size() < header_->attributes.size()) {
        const AsfAttribute& a = header_->attributes[index - facts_.size()];
        n = &a.name;
        v = &a.value;
        t = a.type;
    } else {
        return E_INVALIDARG;
    }
    if (stream) *stream = 0;
    if (name) *name = *n;
    if (type) *type = t;
    if (value) *value = *v;
    *length = static_cast<uint32_t>(v->size());
    return S_OK;
}

HRESULT IWMHeaderInfo3::GetAttributeIndices(uint16_t stream, const std::string& name,
                                            const uint16_t* language,
                                            std::vector<uint16_t>* indices) {
    if (!open_ || !indices) return NS_E_INVALID_REQUEST;
    indices->clear();
    // Stream 0 or 0xFFFF are searched; any other stream gives an empty list with success.
    if (stream != 0 && stream != 0xFFFF) return S_OK;
    // Facts match by name alone; header attributes also match on language unless language is null,
    // so one name can return several indices.
    for (size_t i = 0; i < facts_.size(); ++i)
        if (facts_[i].name == name) indices->push_back(static_cast<uint16_t>(i));
    for (size_t i = 0; i < header_->attributes.size(); ++i) {
        const AsfAttribute& a = header_->attributes[i];
        if (a.name == name && (!language || *language == a.language))
            indices->push_back(static_cast<uint16_t>(facts_.size() + i));
    }
    return S_OK;
}

HRESULT IWMHeaderInfo3::ModifyAttribute(uint16_t stream, uint16_t index, uint16_t type,
                                        uint16_t language, const void* value, uint32_t length) {
    if (!open_) return NS_E_INVALID_REQUEST;
    if (stream != 0 || (!value && length != 0)) return E_INVALIDARG;
    // The computed facts cannot be changed.
    if (index < facts_.size()) return NS_E_ATTRIBUTE_READ_ONLY;
    if (index - facts_.size() >= header_->attributes.size()) return E_INVALIDARG;
    AsfAttribute& a = header_->attributes[index - facts_.size()];
    // A content description field must stay a string.
    if (a.place == AsfPlace::ContentDescription && type != kAsfTypeString) return E_INVALIDARG;
    a.type = type;
    a.language = language;
    // The attribute's place is kept as it was; only type, language and value change.
    a.value.assign(static_cast<const char*>(value), length);
    if (type == kAsfTypeString)
        a.value = utf8ToUtf16(utf16ToUtf8(a.value, false), false) + std::string(2, '\0');
    changed_ = true;
    return S_OK;
}

HRESULT IWMHeaderInfo3::AddAttribute(uint16_t stream, const std::string& name, uint16_t* index,
                                     uint16_t type, uint16_t language, const void* value,
                                     uint32_t length) {
    if (!open_) return NS_E_INVALID_REQUEST;
    // Types above kAsfTypeGuid are refused.
    if (stream != 0 || name.empty() || (!value && length != 0) || type > kAsfTypeGuid)
        return E_INVALIDARG;
    // The names of the computed facts cannot be reused.
    for (const auto& f : facts_)
        if (f.name == name) return NS_E_ATTRIBUTE_READ_ONLY;
    AsfAttribute a;
    a.name = name;
    a.type = type;
    a.language = language;
    a.value.assign(static_cast<const char*>(value), length);
    if (type == kAsfTypeString)
        a.value = utf8ToUtf16(utf16ToUtf8(a.value, false), false) + std::string(2, '\0');
    const bool content = std::find(kAsfContentFields.begin(), kAsfContentFields.end(), name) !=
                         kAsfContentFields.end();
    // A string of a content description name with language 0 goes into the content description,
    // provided no field of that name is there yet.
    if (content && type == kAsfTypeString && language == 0) {
        // One content description field of each name exists.
        for (const auto& other : header_->attributes)
            if (other.place == AsfPlace::ContentDescription && other.name == name)
                return NS_E_INVALID_REQUEST;
        a.place = AsfPlace::ContentDescription;
    } else {
        // Otherwise GUIDs, values with a language, and values over 0xFFFF bytes (a 70,000-byte
        // picture, say) go to the metadata library; the rest go to extended content.
        a.place = type == kAsfTypeGuid || language != 0 || a.value.size() > 0xFFFF
                      ? AsfPlace::MetadataLibrary
                      : AsfPlace::ExtendedContent;
    }
    header_->attributes.push_back(std::move(a));
    // The new attribute is last, so its index is the fact count plus the attribute count minus
    // one.
    if (index) *index = static_cast<uint16_t>(facts_.size() + header_->attributes.size() - 1);
    changed_ = true;
    return S_OK;
}

HRESULT IWMHeaderInfo3::DeleteAttribute(uint16_t stream, uint16_t index) {
    if (!open_) return NS_E_INVALID_REQUEST;
    if (stream != 0) return E_INVALIDARG;
    // Facts cannot be deleted.
    if (index < facts_.size()) return NS_E_ATTRIBUTE_READ_ONLY;
    if (index - facts_.size() >= header_->attributes.size()) return E_INVALIDARG;
    // Erasing shifts every later attribute down by one index, so indices obtained earlier become
    // stale.
    header_->attributes.erase(header_->attributes.begin() +
                              static_cast<ptrdiff_t>(index - facts_.size()));
    changed_ = true;
    return S_OK;
}

// ---------------------------------------------------------------------------------------

HRESULT WMCreateProfileManager(std::shared_ptr<IWMProfileManager>& out) {
    // Fails when WMLoadRuntime finds the FFmpeg parts missing.
    if (!WMLoadRuntime()) return E_FAIL;
    out = std::make_shared<IWMProfileManager>();
    return S_OK;
}

HRESULT WMCreateWriter(std::shared_ptr<IWMWriter>& out) {
    if (!WMLoadRuntime()) return E_FAIL;
    out = std::make_shared<IWMWriter>();
    return S_OK;
}

HRESULT WMCreateSyncReader(std::shared_ptr<IWMSyncReader>& out) {
    if (!WMLoadRuntime()) return E_FAIL;
    out = std::make_shared<IWMSyncReader>();
    return S_OK;
}

HRESULT WMCreateEditor(std::shared_ptr<IWMMetadataEditor>& out) {
    // The editor relies on the project's own ASF header code, so it needs no runtime check.
    out = std::make_shared<IWMMetadataEditor>();
    return S_OK;
}

}  // namespace sonomorph
