#pragma once
// Output format negotiation: the PCM layout the chosen writer receives.

#include <cstdint>
#include <vector>

#include "formats/output_table.h"
#include "platform/config.h"
#include "platform/wave_format.h"

namespace sonomorph {

/// Completes a record: block align, average bytes per second and extra size.
WaveFormatEx fillformat(uint16_t formatTag, int32_t rate, int32_t channels, int32_t bits);

/// Sample type code of a record: 8 -> 1, 16 -> 2, 24 -> 4, 32 -> 8 (integer) or 16
/// (float); any other width -> -1.
int32_t sampletypeof(const WaveFormatEx& format);

/// The output layout for a source layout under `config`, by the negotiation rule of the
/// output format `config.codec` (formats/output_table.h). An output whose codec offers a
/// format list takes the entry of `codecFormats` the settings choose.
WaveFormatEx negotiateformat(const TConfig& config, uint16_t sourceTag, int32_t sourceRate,
                             int32_t sourceChannels, int32_t sourceBits,
                             const std::vector<CodecFormatFacts>& codecFormats = {});

/// True when a reader's layout (rate, channels, getSampleType) differs from `output` in
/// any of the three, so that its blocks must pass through a sample converter.
bool needsconverter(const WaveFormatEx& output, int32_t sourceRate, int32_t sourceChannels,
                    int32_t sourceSampleType);

}  // namespace sonomorph
