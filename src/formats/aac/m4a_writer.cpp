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
    if (format.nSamplesPerSec == 0 || format.nSamplesPerSec > 48000)
        throw WriterError("Unable to set the sample rate");
    if (Channels != 1 && Channels != 2) throw WriterError("Unable to set the channel mode");
    const int32_t bitrate = bitrateOf(config.aacbitrate);
    if (bitrate == 0) throw WriterError("Unable to set the bitrate");

    const auto rate = static_cast<int>(format.nSamplesPerSec);
    av::EncoderSettings settings;
    settings.encoder = "aac";
    settings.muxer = "ipod";
    settings.sampleRate = rate;
    settings.channels = Channels;
    settings.bitRate = bitrate;
    settings.profile = FF_PROFILE_AAC_LOW;
    // The edit list is counted in the movie's time scale: at the sample rate it can name
    // the last sample exactly (the default of 1000 rounds to milliseconds).
    settings.muxerOptions = {{"movie_timescale", rate}};
    switch (Output.open(FileName, settings)) {
        case av::EncoderOpen::Ok:
            break;
        case av::EncoderOpen::NoEncoder:
            throw WriterError("Unable to AAC open encoder");
        case av::EncoderOpen::EncoderRefused:
            throw WriterError("Unable to initialize the encoder");
        default:
            throw WriterError("Unable to create MP4 file");
    }
    FrameLength = Output.codec().frame_size;
    if (FrameLength <= 0) throw WriterError("Unable to get the encoder info");
    Frame.reset(av_frame_alloc());
    if (!Frame) throw WriterError("Unable to initialize the encoder");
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
        if (!Output.allocFrame(*Frame, samples)) throw WriterError("Encoding failed");
        av::fillFromS16(*Frame, pcm, samples);
        Frame->pts = SamplesIn;
        SamplesIn += samples;
    }
    int64_t bytes = 0, packets = 0;
    if (!Output.encode(pcm ? Frame.get() : nullptr, bytes, packets))
        throw WriterError("Encoding failed");
    SamplesOut += packets * FrameLength;
    return static_cast<int32_t>(bytes);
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
    if (!Output.finish()) throw WriterError("Encoding failed");
    const auto delay = static_cast<uint32_t>(Output.codec().initial_padding);
    const int64_t padding = SamplesOut - delay - SamplesIn;
    const MP4ItemChange gapless{
        "----", "iTunSMPB",
        mp4TextData(iTunSMPB(delay, padding > 0 ? static_cast<uint32_t>(padding) : 0,
                             static_cast<uint64_t>(SamplesIn)))};
    if (!UpdateMP4Items(FileName, {gapless})) throw WriterError("Encoding failed");
}

}  // namespace sonomorph
