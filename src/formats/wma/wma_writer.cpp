#include "formats/wma/wma_writer.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace sonomorph {

namespace {

// The codecs FFmpeg encodes, in the order of the codec list.
struct Codec {
    const char* encoder;
    const char* name;
};

constexpr std::array<Codec, 2> kCodecs{{
    {"wmav2", "Windows Media Audio 9 Standard"},
    {"wmav1", "Windows Media Audio 1"},
}};

// Formats both encoders take for any input (they refuse less than 24 kbit/s for a
// channel), all constant bit rate.
struct CodecFormat {
    int32_t kbps;
    int32_t rate;
    int32_t channels;
};

constexpr std::array<CodecFormat, 22> kFormats{{
    {320, 44100, 2}, {256, 44100, 2}, {192, 48000, 2}, {192, 44100, 2}, {160, 48000, 2},
    {160, 44100, 2}, {128, 48000, 2}, {128, 44100, 2}, {96, 44100, 2},  {64, 48000, 1},
    {64, 44100, 2},  {64, 44100, 1},  {48, 44100, 2},  {48, 44100, 1},  {48, 32000, 2},
    {32, 32000, 1},  {32, 22050, 2},  {24, 22050, 1},  {24, 16000, 2},  {24, 16000, 1},
    {24, 11025, 1},  {24, 8000, 1},
}};

std::string describe(const CodecFormat& f) {
    return std::to_string(f.kbps) + " kbps, " + std::to_string(f.rate / 1000) + " kHz, " +
           (f.channels == 1 ? "mono" : "stereo") + " CBR";
}

// The codec and format an entry names; null when either lies outside the lists.
const CodecFormat* formatOf(int32_t codec, int32_t format) {
    if (codec < 0 || codec >= static_cast<int32_t>(kCodecs.size()) || format < 0 ||
        format >= static_cast<int32_t>(kFormats.size()))
        return nullptr;
    return &kFormats[static_cast<size_t>(format)];
}

std::mutex tableLock;
std::vector<WMAFormatEntry> table;  // guarded by tableLock

}  // namespace

bool wmLoadRuntime() {
    static const bool present = [] {
        if (!av_find_input_format("asf") || !av_guess_format("asf", nullptr, nullptr)) return false;
        return std::all_of(kCodecs.begin(), kCodecs.end(), [](const Codec& c) {
            return avcodec_find_encoder_by_name(c.encoder) != nullptr;
        });
    }();
    return present;
}

bool acceptwmaformat(const std::string& description, int32_t rate, int32_t bits, int32_t channels) {
    return rate <= 96000 && bits <= 24 && channels <= 2 &&
           description.find("A/V") == std::string::npos;
}

std::vector<std::string> configwma3(int32_t codec) {
    std::vector<std::string> descriptions;
    std::vector<WMAFormatEntry> entries;
    if (wmLoadRuntime() && codec >= 0) {
        if (codec >= static_cast<int32_t>(kCodecs.size()))
            throw WriterError("Can not Get Codec Format Description");
        for (size_t j = 0; j < kFormats.size(); ++j) {
            const CodecFormat& f = kFormats[j];
            std::string text = describe(f);
            if (!acceptwmaformat(text, f.rate, 16, f.channels)) continue;
            descriptions.push_back(std::move(text));
            entries.push_back(
                {f.kbps * 1000, f.rate, f.channels, static_cast<int32_t>(j), codec, 0, 16});
        }
    }
    const std::lock_guard<std::mutex> lock(tableLock);
    table = std::move(entries);
    return descriptions;
}

std::vector<std::string> configwma(TConfig& config) {
    std::vector<std::string> codecs;
    if (!wmLoadRuntime()) return codecs;
    for (const auto& codec : kCodecs) codecs.emplace_back(codec.name);
    const auto count = static_cast<int32_t>(codecs.size());
    config.wmacodec = std::clamp<int32_t>(config.wmacodec, 0, count - 1);
    const auto formats = configwma3(config.wmacodec);
    config.wmaformat =
        std::clamp<int32_t>(config.wmaformat, 0, std::max<int32_t>(int32_t(formats.size()) - 1, 0));
    return codecs;
}

std::vector<WMAFormatEntry> wmaformattable() {
    const std::lock_guard<std::mutex> lock(tableLock);
    return table;
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<Twriter> WMAwriter::create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    const auto entries = wmaformattable();
    if (config.wmaformat < 0 || config.wmaformat >= static_cast<int32_t>(entries.size())) {
        // Without WMA support (or its enumeration) there is no format to write.
        if (!wmLoadRuntime()) throw WriterError("Can not create ProfileManager");
        throw WriterError("Can not Get Codec Format Description");
    }
    return std::make_unique<WMAwriter>(path, entries[static_cast<size_t>(config.wmaformat)],
                                       format);
}

WMAwriter::WMAwriter(const std::string& path, const WMAFormatEntry& entry,
                     const WaveFormatEx& format)
    : fileName_(writerFileName(path, "wma")), format_(format) {
    if (!wmLoadRuntime()) throw WriterError("Can not create ProfileManager");
    // No codec here has VBR formats.
    if (entry.vbr == 1) throw WriterError("Can not get CodecInfo2 Interface");
    const CodecFormat* chosen = formatOf(entry.codecindex, entry.formatindex);
    if (!chosen) throw WriterError("Can not Get Codec Format Description");
    // The job negotiated its PCM from the table; a table rebuilt since then (another
    // codec picked meanwhile) would not match what arrives.
    if (static_cast<int32_t>(format.nSamplesPerSec) != chosen->rate ||
        format.nChannels != chosen->channels || format.wBitsPerSample != 16)
        throw WriterError("Can not set MediaType");

    av::EncoderSettings settings;
    settings.encoder = kCodecs[static_cast<size_t>(entry.codecindex)].encoder;
    settings.muxer = "asf";
    settings.sampleRate = chosen->rate;
    settings.channels = chosen->channels;
    settings.bitRate = chosen->kbps * 1000;
    settings.streamId = 1;
    frame_.reset(av_frame_alloc());
    if (!frame_ || output_.open(fileName_, settings) != av::EncoderOpen::Ok)
        throw WriterError("Can not begin writing");
    const int frameSize = output_.codec().frame_size;
    frameSamples_ = frameSize > 0 ? frameSize : 2048;
    blockAlign_ = chosen->channels * 2;
    writing_ = true;
}

bool WMAwriter::encodeFrame(int samples) {
    if (!output_.allocFrame(*frame_, frameSamples_)) return false;
    av::fillFromS16(*frame_, reinterpret_cast<const int16_t*>(pending_.data()), samples);
    frame_->pts = nextPts_;
    nextPts_ += frameSamples_;
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<ptrdiff_t>(samples) * blockAlign_);
    return output_.encode(frame_.get());
}

int32_t WMAwriter::write(const uint8_t* data, int32_t size) {
    const auto bytes = static_cast<size_t>(std::max(size, 0));
    if (!writing_ || bytes % blockAlign_ != 0) throw WriterError("Can not write sample");
    if (bytes > 0) pending_.insert(pending_.end(), data, data + bytes);
    const size_t frameBytes = static_cast<size_t>(frameSamples_) * blockAlign_;
    while (pending_.size() >= frameBytes)
        if (!encodeFrame(frameSamples_)) throw WriterError("Can not write sample");
    presentationTime_ += static_cast<double>(bytes) /
                         (static_cast<double>(format_.nSamplesPerSec) * format_.nBlockAlign) *
                         10000000.0;
    return 0;
}

void WMAwriter::complete() {
    if (!writing_) return;
    writing_ = false;
    bool done = true;
    if (!pending_.empty()) done = encodeFrame(static_cast<int>(pending_.size() / blockAlign_));
    done = done && output_.encode(nullptr);
    // The trailer is written and the file closed even after a failure.
    done = output_.finish() && done;
    if (!done) throw WriterError("Can not end writing");
}

}  // namespace sonomorph
