/*
 * Holds the program's output-format table as one static array indexed by the output format index,
 * and answers each per-format question by looking up a row. outputFormatAt bounds-checks an index
 * and outputFormatOf matches an extension. negotiateLayout and codecFormatFacts call through the
 * row's function pointers, and surroundRefusal scans the rows in a fixed offer order. Writers that
 * live in the FFmpeg plug-in are reached through small adapters that throw, or report a failure,
 * when the plug-in is absent. A second, separate table maps extensions, including source-only
 * ones, to header analysers and duration allowances.
 */
#include "formats/output_table.h"

#include <algorithm>

#include "formats/aac/aac_info.h"
#include "formats/aac/mp4_info.h"
#include "formats/amr/amr_writer.h"
#include "formats/ape/ape_info.h"
#include "formats/ape/ape_writer.h"
#include "formats/ffmpeg_module.h"
#include "formats/flac/flac_info.h"
#include "formats/flac/flac_reader.h"
#include "formats/flac/flac_writer.h"
#include "formats/mp3/mp3_info.h"
#include "formats/mp3/mp3_writer.h"
#include "formats/ogg/ogg_info.h"
#include "formats/ogg/ogg_writer.h"
#include "formats/reader.h"
#include "formats/wav/wav_info.h"
#include "formats/wav/wav_writer.h"
#include "formats/wma/wma_formats.h"
#include "formats/wma/wma_tags.h"
#include "tags/ape_tag.h"
#include "tags/id3v2.h"
#include "tags/iff_tags.h"

namespace sonomorph {

namespace {

// The lower-cased extension of the file-name part of a path, without its dot; empty
// when the name has none.
std::string extensionOf(std::string_view path) {
    // Drops the leading dot. The empty case returns early because substr(1) on an empty string
    // throws std::out_of_range.
    const std::string ext = fileExtension(path);
    return ext.empty() ? ext : ext.substr(1);
}

// --- The writers inside the FFmpeg plug-in ---------------------------------------------

// Without the plug-in the writer cannot be made, as with a missing codec library.
template <OutputFormatClass::Factory FFmpegModule::*Writer>
std::unique_ptr<Twriter> createInModule(const std::string& path, const TConfig& config,
                                        const WaveFormatEx& format) {
    // Each instantiation binds one factory member of the plug-in, e.g.
    // createInModule<&FFmpegModule::opusWriter> for the Opus row. With no plug-in it throws
    // WriterError carrying ffmpegModuleError's text instead of returning null.
    const FFmpegModule* ffmpeg = ffmpegModule();
    if (!ffmpeg) throw WriterError(ffmpegModuleError());
    return (ffmpeg->*Writer)(path, config, format);
}

// The format table's entry is picked here: the table lives on this side.
std::unique_ptr<Twriter> createWMAInModule(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    const FFmpegModule* ffmpeg = ffmpegModule();
    if (!ffmpeg) throw WriterError(ffmpegModuleError());
    // The WMA entry is resolved from the settings on this side, and the module receives the entry
    // rather than the config.
    const WMAFormatEntry entry = wmaTableEntry(config);
    return ffmpeg->wmaWriter(path, entry, format);
}

DecodedLength decodeAMRInModule(const std::string& path) {
    const FFmpegModule* ffmpeg = ffmpegModule();
    // A missing plug-in is reported through failure rather than an exception; channels, rate and
    // frames stay 0.
    if (!ffmpeg) return {.failure = ffmpegModuleError()};
    return ffmpeg->amrLength(path);
}

// --- Negotiation ----------------------------------------------------------------------

template <typename Table>
int32_t rateOrSource(const Table& table, int32_t index, int32_t source) {
    // Setting indexes are 1-based: index 1 picks table[0], while 0, a negative value or one past
    // the table's end keeps the source rate.
    if (index >= 1 && index <= static_cast<int32_t>(table.size())) return table[index - 1];
    return source;
}

// The mode list shared by Ogg Vorbis, WAV, FLAC, APE and AAC: 0 source, 1 stereo,
// anything else mono.
int32_t modeChannels(int32_t mode, int32_t source) {
    // Mode 2, negative values and any other number all give mono.
    if (mode == 0) return source;
    return mode == 1 ? 2 : 1;
}

PcmLayout negotiateMP3(const TConfig& config, const PcmLayout& source,
                       const std::vector<CodecFormatFacts>&) {
    PcmLayout out = source;
    // The cap applies after the lookup: a 96000 Hz source with mp3srate 0 keeps 96000 from
    // rateOrSource and is then cut to 48000.
    out.rate = std::min(rateOrSource(kSampleRatesA, config.mp3srate, source.rate), 48000);
    // mp3mode 4 forces mono, 1 to 3 give stereo, and 0 or any other value keeps the source's
    // channel count. The format tag stays the source's while bits are always 16.
    if (config.mp3mode == 4)
        out.channels = 1;
    else if (config.mp3mode >= 1 && config.mp3mode <= 3)
        out.channels = 2;
    out.bits = 16;
    return out;
}

PcmLayout negotiateWMA(const TConfig& config, const PcmLayout& source,
                       const std::vector<CodecFormatFacts>& formats) {
    PcmLayout out = source;
    // wmaformat is 0-based into the list from codecFormatFacts. When it is out of range, including
    // with an empty list, only bits change (to 16), and the source rate and channels stay.
    if (config.wmaformat >= 0 && config.wmaformat < static_cast<int32_t>(formats.size())) {
        const auto& chosen = formats[config.wmaformat];
        out.rate = chosen.sampleRate;
        out.channels = chosen.channels;
        out.bits = chosen.bitsPerSample;
    } else {
        out.bits = 16;
    }
    return out;
}

PcmLayout negotiateOGG(const TConfig& config, const PcmLayout& source,
                       const std::vector<CodecFormatFacts>&) {
    // Always 32-bit IEEE float, whatever the source's tag and width.
    return {kWaveFormatIEEEFloat, rateOrSource(kSampleRatesA, config.oggsrate, source.rate),
            modeChannels(config.oggmode, source.channels), 32};
}

PcmLayout negotiateWAV(const TConfig& config, const PcmLayout& source,
                       const std::vector<CodecFormatFacts>&) {
    PcmLayout out = source;
    if (config.wavbps != 0) {
        // wavbps 0 keeps the source's tag and width. 5 selects float and any other value integer
        // PCM, with the width taken 1-based from kWAVWidths; a value past that table changes only
        // the tag.
        out.formatTag = config.wavbps == 5 ? kWaveFormatIEEEFloat : kWaveFormatPCM;
        if (config.wavbps >= 1 && config.wavbps <= static_cast<int32_t>(kWAVWidths.size()))
            out.bits = kWAVWidths[config.wavbps - 1];
    }
    out.rate = rateOrSource(kSampleRatesB, config.wavsrate, source.rate);
    out.channels = modeChannels(config.wavmode, source.channels);
    return out;
}

PcmLayout negotiateAMR(const TConfig& config, const PcmLayout& source,
                       const std::vector<CodecFormatFacts>&) {
    // Always mono 16-bit: amrsamplerate 0 means 16000 Hz and every other value 8000 Hz. The
    // source's tag is kept.
    return {source.formatTag, config.amrsamplerate == 0 ? 16000 : 8000, 1, 16};
}

PcmLayout negotiateFLAC(const TConfig& config, const PcmLayout& source,
                        const std::vector<CodecFormatFacts>&) {
    // Integer PCM with the width capped at 24: a 32-bit source becomes 24, while a 16-bit one
    // stays 16.
    return {kWaveFormatPCM, rateOrSource(kSampleRatesB, config.flacsamplerate, source.rate),
            modeChannels(config.flacmode, source.channels), std::min(source.bits, 24)};
}

PcmLayout negotiateAPE(const TConfig& config, const PcmLayout& source,
                       const std::vector<CodecFormatFacts>&) {
    // Same rules as FLAC, driven by the APE settings.
    return {kWaveFormatPCM, rateOrSource(kSampleRatesB, config.apesamplerate, source.rate),
            modeChannels(config.apemode, source.channels), std::min(source.bits, 24)};
}

PcmLayout negotiateM4A(const TConfig& config, const PcmLayout& source,
                       const std::vector<CodecFormatFacts>&) {
    // The rate is capped at 48000 as for MP3, and the width is always 16.
    return {source.formatTag,
            std::min(rateOrSource(kSampleRatesA, config.aacsamplerate, source.rate), 48000),
            modeChannels(config.aacmode, source.channels), 16};
}

// Opus codes 48 kHz only; our converter brings every source there.
PcmLayout negotiateOPUS(const TConfig&, const PcmLayout& source,
                        const std::vector<CodecFormatFacts>&) {
    // Channels pass through unchanged; the row's maxChannels, not this function, limits them.
    return {kWaveFormatIEEEFloat, 48000, source.channels, 32};
}

// --- Windows Media codec and format lists ---------------------------------------------

std::vector<CodecFormatFacts> wmaFacts() {
    std::vector<CodecFormatFacts> facts;
    // Fields are copied by position, so this order must follow CodecFormatFacts' declaration:
    // rate, channels, bits, bitrate, vbr.
    for (const auto& entry : wmaformattable())
        facts.push_back({entry.samplerate, entry.channels, entry.bits, entry.bitrate, entry.vbr});
    return facts;
}

// Positional, in CodecFormatLists' member order: available, codecs, formats, facts.
constexpr CodecFormatLists kWMALists{&wmLoadRuntime, &configwma, &configwma3, &wmaFacts};

// --- Verification ---------------------------------------------------------------------

// The FLAC reader can start at any frame: a long output is read back in two halves.
bool startFLACReaderAt(TDecoder& reader, uint64_t frame) {
    // dynamic_cast gives null for any other reader type, so only a TFLACReader can start
    // mid-stream. A failed seek also returns false.
    auto* flac = dynamic_cast<TFLACReader*>(&reader);
    return flac && flac->seekToFrame(frame);
}

}  // namespace

const std::array<OutputFormatClass, kFormatCount>& outputFormatTable() {
    // A row's position is its output format index (config.codec), so rows must stay where the
    // kFormat* constants point, and designated initializers must follow OutputFormatClass's member
    // order. Worked tolerances: MP3 1105 + 2304 = 3409 frames, WMA 5120, M4A 3072, AMR at 8000 Hz
    // 2 × 160 = 320, Opus at 48000 Hz 48000 / 400 = 120.
    static const std::array<OutputFormatClass, kFormatCount> table{{
        {.className = "MP3writer",
         .extension = "mp3",
         .saveFilter = "MP3 files (*.mp3)|*.mp3",
         .create = &MP3writer::create,
         .name = "MP3",
         .negotiate = &negotiateMP3,
         .writeTags = &saveID3v2Tags,
         // LAME's delay (576 + 529) plus a padded last frame and a spare frame.
         .lossyTolerance = [](int32_t) -> int64_t { return 1105 + 2 * 1152; }},

        {.className = "WMAwriter",
         .extension = "wma",
         .saveFilter = "Windows Media Audio files (*.wma)|*.wma",
         .create = &createWMAInModule,
         .name = "WMA",
         .negotiate = &negotiateWMA,
         .codecFormats = &kWMALists,
         .writeTags = &saveWMAOutputTags,
         .lossyTolerance = [](int32_t) -> int64_t { return 2 * 2048 + 1024; }},

        {.className = "OGGwriter",
         .extension = "ogg",
         .saveFilter = "Ogg Vorbis files (*.ogg)|*.ogg",
         .create = &OGGwriter::create,
         .name = "Ogg",
         .negotiate = &negotiateOGG,
         .writeTags = &saveOggTags,
         .maxChannels = 8,
         // Granule positions make Vorbis exact; a short block's overlap at most.
         .lossyTolerance = [](int32_t) -> int64_t { return 2048; }},

        {.className = "WAVwriter",
         .extension = "wav",
         .saveFilter = "WAV files (*.wav)|*.wav",
         .create = &WAVwriter::create,
         .name = "WAV",
         .negotiate = &negotiateWAV,
         .writeTags = &saveWAVTags,
         .tagSwitch = &TConfig::wavtags,
         .maxChannels = 8,
         .lossless = true},

        {.className = "AMRwriter",
         .extension = "amr",
         .saveFilter = "AMR files (*.amr)|*.amr",
         .create = &AMRwriter::create,
         .name = "AMR",
         .negotiate = &negotiateAMR,
         .maxChannels = 1,
         .lossyTolerance = [](int32_t rate) -> int64_t { return 2 * (rate / 50); },  // 20 ms
         .decodeOutside = &decodeAMRInModule},

        {.className = "FLACwriter",
         .extension = "flac",
         .saveFilter = "FLAC files (*.flac)|*.flac",
         .create = &FLACwriter::create,
         .name = "FLAC",
         .negotiate = &negotiateFLAC,
         .writeTags = &saveFLACTags,
         .holdsPicture = &fitsFLACBlock,
         .maxChannels = 8,
         .lossless = true,
         .startReaderAt = &startFLACReaderAt},

        {.className = "APEwriter",
         .extension = "ape",
         .saveFilter = "Monkey Audio files (*.ape)|*.ape",
         .create = &APEwriter::create,
         .name = "APE",
         .negotiate = &negotiateAPE,
         .writeTags = &saveAPETags,
         .lossless = true},

        {.className = "AACwriter",
         .extension = "m4a",
         .saveFilter = "MPEG4 Audio (*.m4a)|*.m4a",
         .create = &createInModule<&FFmpegModule::m4aWriter>,
         .name = "M4A",
         .negotiate = &negotiateM4A,
         .writeTags = &saveMP4Tags,
         .maxChannels = 8,
         // Priming, padding of the last frame.
         .lossyTolerance = [](int32_t) -> int64_t { return 2 * 1024 + 1024; }},

        {.className = "OPUSwriter",
         .extension = "opus",
         .saveFilter = "Ogg Opus files (*.opus)|*.opus",
         .create = &createInModule<&FFmpegModule::opusWriter>,
         .name = "Opus",
         .negotiate = &negotiateOPUS,
         .writeTags = &saveOggTags,
         .maxChannels = 8,
         // Pre-skip and the last granule make Opus exact; a 2.5 ms frame to spare.
         .lossyTolerance = [](int32_t rate) -> int64_t { return rate / 400; },
         .r128Gains = true},
    }};
    // The function-local static is built on the first call and lives for the program, so row
    // pointers handed out by the lookups stay valid.
    return table;
}

const OutputFormatClass* outputFormatAt(int32_t codec) {
    const auto& table = outputFormatTable();
    // A negative index, or one at or past the table size, gives null rather than a row.
    if (codec < 0 || codec >= static_cast<int32_t>(table.size())) return nullptr;
    return &table[static_cast<size_t>(codec)];
}

const OutputFormatClass* outputFormatOf(std::string_view path) {
    // An empty extension returns null before the scan. Otherwise the first row with an equal
    // extension wins.
    const std::string ext = extensionOf(path);
    if (ext.empty()) return nullptr;
    for (const auto& row : outputFormatTable())
        if (row.extension == ext) return &row;
    return nullptr;
}

namespace {

// The order outputs are offered in when a source needs more channels: lossless first.
constexpr std::array<int32_t, kFormatCount> kOfferOrder{kFormatFLAC, kFormatWAV, kFormatOGG,
                                                        kFormatOPUS, kFormatM4A, kFormatMP3,
                                                        kFormatWMA,  kFormatAMR, kFormatAPE};

std::string countWord(int32_t n) {
    // 0 to 2 are spelled out; anything else, 8 for instance, is given in digits.
    constexpr std::array<const char*, 3> kWords{"none", "one", "two"};
    return n >= 0 && n < static_cast<int32_t>(kWords.size()) ? kWords[static_cast<size_t>(n)]
                                                             : std::to_string(n);
}

}  // namespace

std::string surroundRefusal(const OutputFormatClass& row, const std::string& source,
                            int32_t channels) {
    // Two channels or fewer are never refused, even by the AMR row whose maxChannels is 1.
    // Otherwise a row holding at least `channels` gets the empty string.
    if (channels <= 2 || channels <= row.maxChannels) return {};
    std::vector<std::string_view> holders;
    // Candidates come in kOfferOrder. For 6 channels they are the five rows holding 8 (Ogg, WAV,
    // FLAC, M4A, Opus); rows left at the default 2, and AMR with 1, drop out.
    for (int32_t codec : kOfferOrder)
        if (outputFormatTable()[static_cast<size_t>(codec)].maxChannels >= channels)
            holders.push_back(outputFormatTable()[static_cast<size_t>(codec)].name);
    // Test rows may leave name empty, so the class name stands in for it.
    std::string text = source + " has " + std::to_string(channels) + " channels; " +
                       std::string(row.name.empty() ? row.className : row.name) + " holds " +
                       countWord(row.maxChannels) + ": turn on 'Mix surround to stereo'";
    for (size_t i = 0; i < holders.size(); ++i) {
        // The first name gets " or pick ", middle names ", " and the last " or ", so five holders
        // read " or pick A, B, C, D or E". With none, as at 9 channels, only the mixing hint
        // remains.
        text += i == 0 ? " or pick " : (i + 1 == holders.size() ? " or " : ", ");
        text += holders[i];
    }
    return text;
}

PcmLayout negotiateLayout(const TConfig& config, const PcmLayout& source,
                          const std::vector<CodecFormatFacts>& formats) {
    const OutputFormatClass* row = outputFormatAt(config.codec);
    // A bad codec index, or a test row without a rule, keeps the source layout unchanged.
    if (!row || !row->negotiate) return source;
    return row->negotiate(config, source, formats);
}

std::vector<CodecFormatFacts> codecFormatFacts(int32_t codec) {
    const OutputFormatClass* row = outputFormatAt(codec);
    // Only rows with codecFormats, here just the WMA row, have a list; the others give an empty
    // one.
    if (!row || !row->codecFormats) return {};
    return row->codecFormats->facts();
}

// --- Durations by header ----------------------------------------------------------------

namespace {

double wavSeconds(const std::string& path) {
    // Each analyser below yields 0 when the header can't be read or isn't valid, and
    // headerDuration turns that 0 into no value.
    TWAVfile wav;
    return wav.readFromFile(path) && wav.valid ? wav.duration() : 0;
}

double flacSeconds(const std::string& path) {
    TFLACfile flac;
    return flac.readFromFile(path) && flac.isValid() ? flac.duration() : 0;
}

double mpegSeconds(const std::string& path) {
    TMPEGaudio mpeg;
    return mpeg.readFromFile(path) ? mpeg.duration() : 0;
}

double oggSeconds(const std::string& path) {
    try {
        // OggFileError is swallowed, so a malformed Ogg or Opus file reads as no duration instead
        // of throwing to the caller.
        TOggVorbis ogg;
        if (ogg.readFromFile(path)) return ogg.duration();
    } catch (const OggFileError&) {
    }
    return 0;
}

double apeSeconds(const std::string& path) {
    TMonkey ape;
    return ape.readFromFile(path) ? ape.duration() : 0;
}

double mp4Seconds(const std::string& path) {
    TAudioMP4 mp4;
    return mp4.readFromFile(path) && mp4.hasSound ? mp4.duration() : 0;
}

double aacSeconds(const std::string& path) {
    TAACfile aac;
    return aac.readFromFile(path) && aac.valid ? aac.duration() : 0;
}

// Sample-exact containers differ only by the rounding of a rate conversion. Lossy codecs
// round up to whole frames and add priming and padding; an estimate from the bit rate
// (MP3 without a frame count, raw AAC) is off by about a frame. Two frames at the lowest
// rate each codec runs at, plus 20 ms of rounding.
constexpr double kRounding = 0.02;
// MPEG: 2 × 1152 / 8000 = 0.288 s, plus 0.02, gives 0.308 s. AAC and Vorbis: 2 × 2048 / 8000 =
// 0.512 s, plus 0.02, gives 0.532 s.
constexpr double kMpegAllowance = 2 * 1152 / 8000.0 + kRounding;
constexpr double kAacAllowance = 2 * 2048 / 8000.0 + kRounding;
constexpr double kVorbisAllowance = 2 * 2048 / 8000.0 + kRounding;

// The output types and the sources that share their containers.
struct DurationRow {
    std::string_view extension;  // lower case, without the dot
    double (*seconds)(const std::string& path);
    double allowance;
};

// Unlike the output table, this one also lists source-only extensions such as mp2, oga, mp4 and
// aac. opus goes to the Ogg Vorbis analyser with the Vorbis allowance.
constexpr std::array kDurationRows{
    DurationRow{"wav", &wavSeconds, kRounding},
    DurationRow{"flac", &flacSeconds, kRounding},
    DurationRow{"mp3", &mpegSeconds, kMpegAllowance},
    DurationRow{"mp2", &mpegSeconds, kMpegAllowance},
    DurationRow{"mp1", &mpegSeconds, kMpegAllowance},
    DurationRow{"ogg", &oggSeconds, kVorbisAllowance},
    DurationRow{"oga", &oggSeconds, kVorbisAllowance},
    DurationRow{"opus", &oggSeconds, kVorbisAllowance},
    DurationRow{"ape", &apeSeconds, kRounding},
    DurationRow{"m4a", &mp4Seconds, kAacAllowance},
    DurationRow{"mp4", &mp4Seconds, kAacAllowance},
    DurationRow{"aac", &aacSeconds, kAacAllowance},
};

// A leading dot is a hidden file's name, not an extension.
const DurationRow* durationRowOf(const std::string& path) {
    // Only '/' separates directories here; the name after the last one is checked for a dot.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    const size_t dot = name.rfind('.');
    // ".flac" has its only dot at position 0 and gets no row; a name without any dot gets none
    // either.
    if (dot == std::string_view::npos || dot == 0) return nullptr;
    const std::string ext = extensionOf(name);
    for (const auto& row : kDurationRows)
        if (row.extension == ext) return &row;
    return nullptr;
}

}  // namespace

std::optional<double> headerDuration(const std::string& path) {
    const DurationRow* row = durationRowOf(path);
    const double seconds = row ? row->seconds(path) : 0;
    // The negated test also rejects NaN and negative values, so only a positive duration is
    // returned; a missing row gives 0 and so no value.
    if (!(seconds > 0)) return std::nullopt;
    return seconds;
}

double durationAllowance(const std::string& path) {
    const DurationRow* row = durationRowOf(path);
    // An unknown type gets the plain 20 ms rounding allowance.
    return row ? row->allowance : kRounding;
}

}  // namespace sonomorph
