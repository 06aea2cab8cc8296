#include "engine/negotiate.h"

#include <algorithm>

#include "formats/wma/wma_writer.h"

namespace sonomorph {

namespace {

template <typename Table>
int32_t rateOrSource(const Table& table, int32_t index, int32_t source) {
    if (index >= 1 && index <= static_cast<int32_t>(table.size())) return table[index - 1];
    return source;
}

// The mode list shared by Ogg Vorbis, WAV, FLAC, APE and AAC: 0 source, 1 stereo,
// anything else mono.
int32_t modeChannels(int32_t mode, int32_t source) {
    if (mode == 0) return source;
    return mode == 1 ? 2 : 1;
}

}  // namespace

WaveFormatEx fillformat(uint16_t formatTag, int32_t rate, int32_t channels, int32_t bits) {
    WaveFormatEx f;
    f.wFormatTag = formatTag;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    f.nBlockAlign = static_cast<uint16_t>(f.nChannels * (f.wBitsPerSample / 8));
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

int32_t sampletypeof(const WaveFormatEx& format) {
    switch (format.wBitsPerSample) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 24:
            return 4;
        case 32:
            return format.wFormatTag == kWaveFormatPCM ? 8 : 16;
        default:
            return -1;
    }
}

WaveFormatEx negotiateformat(const TConfig& config, uint16_t sourceTag, int32_t sourceRate,
                             int32_t sourceChannels, int32_t sourceBits,
                             const std::vector<WMAFormatFacts>& wmaFormats) {
    uint16_t tag = sourceTag;
    int32_t rate = sourceRate;
    int32_t channels = sourceChannels;
    int32_t bits = sourceBits;

    switch (config.codec) {
        case kFormatMP3:
            rate = std::min(rateOrSource(kSampleRatesA, config.mp3srate, sourceRate), 48000);
            if (config.mp3mode == 4)
                channels = 1;
            else if (config.mp3mode >= 1 && config.mp3mode <= 3)
                channels = 2;
            bits = 16;
            break;
        case kFormatWMA:
            if (config.wmaformat >= 0 &&
                config.wmaformat < static_cast<int32_t>(wmaFormats.size())) {
                const auto& wma = wmaFormats[config.wmaformat];
                rate = wma.sampleRate;
                channels = wma.channels;
                bits = wma.bitsPerSample;
            } else {
                bits = 16;
            }
            break;
        case kFormatOGG:
            tag = kWaveFormatIEEEFloat;
            rate = rateOrSource(kSampleRatesA, config.oggsrate, sourceRate);
            channels = modeChannels(config.oggmode, sourceChannels);
            bits = 32;
            break;
        case kFormatWAV:
            if (config.wavbps != 0) {
                tag = config.wavbps == 5 ? kWaveFormatIEEEFloat : kWaveFormatPCM;
                if (config.wavbps >= 1 && config.wavbps <= static_cast<int32_t>(kWAVWidths.size()))
                    bits = kWAVWidths[config.wavbps - 1];
            }
            rate = rateOrSource(kSampleRatesB, config.wavsrate, sourceRate);
            channels = modeChannels(config.wavmode, sourceChannels);
            break;
        case kFormatAMR:
            rate = config.amrsamplerate == 0 ? 16000 : 8000;
            channels = 1;
            bits = 16;
            break;
        case kFormatFLAC:
            tag = kWaveFormatPCM;
            rate = rateOrSource(kSampleRatesB, config.flacsamplerate, sourceRate);
            channels = modeChannels(config.flacmode, sourceChannels);
            bits = std::min(sourceBits, 24);
            break;
        case kFormatAPE:
            tag = kWaveFormatPCM;
            rate = rateOrSource(kSampleRatesB, config.apesamplerate, sourceRate);
            channels = modeChannels(config.apemode, sourceChannels);
            bits = std::min(sourceBits, 24);
            break;
        case kFormatM4A:
            rate = std::min(rateOrSource(kSampleRatesA, config.aacsamplerate, sourceRate), 48000);
            channels = modeChannels(config.aacmode, sourceChannels);
            bits = 16;
            break;
        default:
            break;
    }
    return fillformat(tag, rate, channels, bits);
}

bool needsconverter(const WaveFormatEx& output, int32_t sourceRate, int32_t sourceChannels,
                    int32_t sourceSampleType) {
    return static_cast<int64_t>(output.nSamplesPerSec) != sourceRate ||
           static_cast<int32_t>(output.nChannels) != sourceChannels ||
           sampletypeof(output) != sourceSampleType;
}

std::vector<WMAFormatFacts> wmaformatfacts() {
    std::vector<WMAFormatFacts> facts;
    for (const auto& entry : wmaformattable())
        facts.push_back({entry.samplerate, entry.channels, entry.bits});
    return facts;
}

}  // namespace sonomorph
