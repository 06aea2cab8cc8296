/*
 * Builds the wave-format record a writer receives and checks whether a source must be converted to
 * match it. negotiateformat hands the source layout and codec formats to negotiateLayout, then
 * fillformat fills in the derived fields. needsconverter compares a reader's layout with that
 * record through sampletypeof's codes.
 */
#include "engine/negotiate.h"

namespace sonomorph {

WaveFormatEx fillformat(uint16_t formatTag, int32_t rate, int32_t channels, int32_t bits) {
    WaveFormatEx f;
    f.wFormatTag = formatTag;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    // Block align is bytes per frame: 44100 Hz stereo at 16 bits gives 2 * 2 = 4, and then 44100 *
    // 4 = 176400 average bytes per second.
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
            // A 32-bit width alone is ambiguous: only the PCM tag counts as integer (8), and any
            // other tag gives 16.
            return format.wFormatTag == kWaveFormatPCM ? 8 : 16;
        default:
            return -1;
    }
}

WaveFormatEx negotiateformat(const TConfig& config, uint16_t sourceTag, int32_t sourceRate,
                             int32_t sourceChannels, int32_t sourceBits,
                             const std::vector<CodecFormatFacts>& codecFormats) {
    const PcmLayout out =
        negotiateLayout(config, {sourceTag, sourceRate, sourceChannels, sourceBits}, codecFormats);
    return fillformat(out.formatTag, out.rate, out.channels, out.bits);
}

bool needsconverter(const WaveFormatEx& output, int32_t sourceRate, int32_t sourceChannels,
                    int32_t sourceSampleType) {
    // The unsigned rate is widened to 64 bits so comparing it with the signed source rate stays
    // exact; a negative source rate always differs.
    return static_cast<int64_t>(output.nSamplesPerSec) != sourceRate ||
           static_cast<int32_t>(output.nChannels) != sourceChannels ||
           sampletypeof(output) != sourceSampleType;
}

}  // namespace sonomorph
