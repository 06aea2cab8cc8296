/*
 * Holds the fixed WMA codec and format lists and a shared format table built from them. configwma
 * clamps the configured codec and format indices into range and calls configwma3, which filters
 * the fixed formats through acceptwmaformat, replaces the table under its mutex and returns the
 * matching descriptions. wmaformattable and wmaTableEntry then read copies of that table from any
 * thread, so the table stays empty until configwma3 has run. wmaEncoder and wmaCodecFormat map
 * indices back to an FFmpeg encoder name and a layout.
 */
#include "formats/wma/wma_formats.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "formats/ffmpeg_module.h"
#include "formats/writer.h"

namespace sonomorph {

namespace {

// The codecs FFmpeg encodes, in the order of the codec list.
struct Codec {
    const char* encoder;
    const char* name;
};

// The position in this array is the codec index held in config.wmacodec and
// WMAFormatEntry::codecindex, so reordering changes which codec an existing index selects.
constexpr std::array<Codec, 2> kCodecs{{
    {"wmav2", "Windows Media Audio 9 Standard"},
    {"wmav1", "Windows Media Audio 1"},
}};

// Formats both encoders take for any input (they refuse less than 24 kbit/s for a
// channel), all constant bit rate.
using CodecFormat = WMACodecFormat;

// Both codecs share this list; an entry's position is stored as formatindex and is what
// wmaCodecFormat looks up.
constexpr std::array<CodecFormat, 22> kFormats{{
    {320, 44100, 2}, {256, 44100, 2}, {192, 48000, 2}, {192, 44100, 2}, {160, 48000, 2},
    {160, 44100, 2}, {128, 48000, 2}, {128, 44100, 2}, {96, 44100, 2},  {64, 48000, 1},
    {64, 44100, 2},  {64, 44100, 1},  {48, 44100, 2},  {48, 44100, 1},  {48, 32000, 2},
    {32, 32000, 1},  {32, 22050, 2},  {24, 22050, 1},  {24, 16000, 2},  {24, 16000, 1},
    {24, 11025, 1},  {24, 8000, 1},
}};

// For example, {128, 44100, 2} gives "128 kbps, 44 kHz, stereo CBR"; the rate uses integer
// division, so 22050 shows as 22 kHz.
std::string describe(const CodecFormat& f) {
    return std::to_string(f.kbps) + " kbps, " + std::to_string(f.rate / 1000) + " kHz, " +
           (f.channels == 1 ? "mono" : "stereo") + " CBR";
}

std::mutex tableLock;
std::vector<WMAFormatEntry> table;  // guarded by tableLock

}  // namespace

bool wmLoadRuntime() { return ffmpegModuleInstalled(); }

// Every entry of kFormats passes: rates reach at most 48000, channels 2, bits are passed as 16,
// and describe never writes "A/V".
bool acceptwmaformat(const std::string& description, int32_t rate, int32_t bits, int32_t channels) {
    return rate <= 96000 && bits <= 24 && channels <= 2 &&
           description.find("A/V") == std::string::npos;
}

std::vector<std::string> configwma3(int32_t codec) {
    std::vector<std::string> descriptions;
    std::vector<WMAFormatEntry> entries;
    // Without the runtime or with a negative codec, entries stays empty and still replaces the
    // table below, which clears it.
    if (wmLoadRuntime() && codec >= 0) {
        // Throws before the table is touched, so the previous table stays in place.
        if (codec >= static_cast<int32_t>(kCodecs.size()))
            throw WriterError("Can not Get Codec Format Description");
        for (size_t j = 0; j < kFormats.size(); ++j) {
            const CodecFormat& f = kFormats[j];
            std::string text = describe(f);
            if (!acceptwmaformat(text, f.rate, 16, f.channels)) continue;
            descriptions.push_back(std::move(text));
            // formatindex is j, the index into kFormats, which matches the index into the returned
            // descriptions only while no format is filtered out.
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
    // count is at least 1 here because kCodecs is not empty, so the clamp bounds are in order.
    config.wmacodec = std::clamp<int32_t>(config.wmacodec, 0, count - 1);
    const auto formats = configwma3(config.wmacodec);
    // std::max keeps the upper bound at 0 when no formats came back; for example, wmaformat 30
    // with 22 formats becomes 21.
    config.wmaformat =
        std::clamp<int32_t>(config.wmaformat, 0, std::max<int32_t>(int32_t(formats.size()) - 1, 0));
    return codecs;
}

std::vector<WMAFormatEntry> wmaformattable() {
    const std::lock_guard<std::mutex> lock(tableLock);
    return table;
}

WMAFormatEntry wmaTableEntry(const TConfig& config) {
    const auto entries = wmaformattable();
    // An empty table, because configwma3 never ran or found no runtime, also lands here.
    if (config.wmaformat < 0 || config.wmaformat >= static_cast<int32_t>(entries.size())) {
        // Without WMA support (or its enumeration) there is no format to write.
        if (!wmLoadRuntime()) throw WriterError("Can not create ProfileManager");
        throw WriterError("Can not Get Codec Format Description");
    }
    return entries[static_cast<size_t>(config.wmaformat)];
}

const char* wmaEncoder(int32_t codec) {
    if (codec < 0 || codec >= static_cast<int32_t>(kCodecs.size())) return nullptr;
    return kCodecs[static_cast<size_t>(codec)].encoder;
}

// Only the codec's range is checked, because the same format list serves both codecs.
const WMACodecFormat* wmaCodecFormat(int32_t codec, int32_t format) {
    if (!wmaEncoder(codec) || format < 0 || format >= static_cast<int32_t>(kFormats.size()))
        return nullptr;
    return &kFormats[static_cast<size_t>(format)];
}

}  // namespace sonomorph
