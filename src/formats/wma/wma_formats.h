#pragma once
// The Windows Media codec and format lists that decide which codec and format the WMA
// writer uses; fixed, so they are known without loading the FFmpeg plug-in.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/config.h"

namespace sonomorph {

/// One entry of the Windows Media format table, in the order of the format list.
struct WMAFormatEntry {
    int32_t bitrate = 0;     // bit/s
    int32_t samplerate = 0;  // Hz
    int32_t channels = 0;
    int32_t formatindex = 0;  // the format's index within its codec
    int32_t codecindex = 0;   // = the codec list's index
    int32_t vbr = 0;          // 1: listed with VBR enabled
    int32_t bits = 0;         // bits per sample (16 where the wave format says 0)
    bool operator==(const WMAFormatEntry&) const = default;
};

/// Whether the enumeration lists a format: at most 96000 Hz, 24 bits and 2 channels,
/// and no "A/V" in its description.
bool acceptwmaformat(const std::string& description, int32_t rate, int32_t bits, int32_t channels);

/// Whether WMA can be read and written: the FFmpeg plug-in is installed. Known without
/// loading it (the plug-in checks its own FFmpeg when a file is opened); any thread.
bool wmLoadRuntime();

/// Rebuilds the program-wide format table for `codec` (constant-bitrate formats first,
/// then the VBR ones, of which these encoders have none) and returns the descriptions
/// of the format list. Empty without WMA support. Main thread. Throws WriterError
/// "Can not Get Codec Format Description" for a codec outside the list.
std::vector<std::string> configwma3(int32_t codec);

/// The codec list, after which the program-wide table holds the formats of
/// `config.wmacodec`; `config.wmacodec` and `config.wmaformat` are brought into their
/// lists. Empty without WMA support. Main thread. Throws WriterError
/// ("WMA Codecs Enumeration Error" is the caller's message for it).
std::vector<std::string> configwma(TConfig& config);

/// A copy of the program-wide format table; any thread.
std::vector<WMAFormatEntry> wmaformattable();

/// The entry `config.wmaformat` of the format table. Throws WriterError with the
/// message of the step that failed.
WMAFormatEntry wmaTableEntry(const TConfig& config);

/// FFmpeg's encoder of a codec of the list, and the layout of one of its formats; null
/// when either lies outside the lists.
const char* wmaEncoder(int32_t codec);
struct WMACodecFormat {
    int32_t kbps;
    int32_t rate;
    int32_t channels;
};
const WMACodecFormat* wmaCodecFormat(int32_t codec, int32_t format);

}  // namespace sonomorph
