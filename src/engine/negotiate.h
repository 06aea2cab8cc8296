#pragma once
// Output format negotiation: the PCM layout the chosen writer receives.

#include <cstdint>
#include <vector>

#include "platform/config.h"
#include "platform/wave_format.h"

namespace sonomorph {

/// One entry of the Windows Media format list (rate, channels and bits are what the
/// negotiation needs from it).
struct WMAFormatFacts {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
};

/// Completes a record: block align, average bytes per second and extra size.
WaveFormatEx fillformat(uint16_t formatTag, int32_t rate, int32_t channels, int32_t bits);

/// Sample type code of a record: 8 -> 1, 16 -> 2, 24 -> 4, 32 -> 8 (integer) or 16
/// (float); any other width -> -1.
int32_t sampletypeof(const WaveFormatEx& format);

/// The output layout for a source layout under `config` (its `codec` row). For WMA the
/// entry `config.wmaformat` of `wmaFormats` is used; without one the source layout is
/// kept at 16 bits.
WaveFormatEx negotiateformat(const TConfig& config, uint16_t sourceTag, int32_t sourceRate,
                             int32_t sourceChannels, int32_t sourceBits,
                             const std::vector<WMAFormatFacts>& wmaFormats = {});

/// Rate, channels and bits of each entry of the program-wide Windows Media format
/// table, as the enumeration last built it.
std::vector<WMAFormatFacts> wmaformatfacts();

/// True when a reader's layout (rate, channels, GetSampleType) differs from `output` in
/// any of the three, so that its blocks must pass through a sample converter.
bool needsconverter(const WaveFormatEx& output, int32_t sourceRate, int32_t sourceChannels,
                    int32_t sourceSampleType);

}  // namespace sonomorph
