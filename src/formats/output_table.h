#pragma once
// The table of output formats: the one place that knows every format the program
// writes. Each row holds the format's writer, its file type, the tag writer and picture
// rule of that type, the rule that negotiates the PCM its writer receives, and what
// verifying a finished output needs to know of it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/writer.h"
#include "platform/config.h"
#include "platform/wave_format.h"
#include "tags/tag_frame.h"

namespace sonomorph {

class TDecoder;

/// A PCM layout as the negotiation works on it.
struct PcmLayout {
    uint16_t formatTag = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
};

/// One entry of the format list of an output whose codec library enumerates its formats.
struct CodecFormatFacts {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    int32_t bitrate = 0;  // bit/s
    int32_t vbr = 0;      // 1: a variable-bitrate entry
};

/// The codec and format lists of an output whose codec library offers a choice of both
/// (Windows Media): the settings show them and the negotiation takes the chosen format's
/// layout. The list functions run on the main thread and throw WriterError when the
/// library fails.
struct CodecFormatLists {
    /// Whether the codec library is there at all.
    bool (*available)();
    /// The codec list. Afterwards the format list is that of the codec the settings name,
    /// and the settings' codec and format lie within their lists. Empty without the library.
    std::vector<std::string> (*codecs)(TConfig& config);
    /// Rebuilds the format list for `codec` and returns the descriptions of its entries.
    std::vector<std::string> (*formats)(int32_t codec);
    /// The entries of the format list as it was last built; any thread.
    std::vector<CodecFormatFacts> (*facts)();
};

/// What decoding an output outside the reader table gave, for verification.
struct DecodedLength {
    int32_t channels = 0;
    int32_t rate = 0;
    uint64_t frames = 0;
    std::string failure;  // empty when it decoded to its end
};

/// One row of the output-format table. Rows made for tests may leave everything after
/// Create empty: such a type carries no tags and keeps the source's layout.
struct OutputFormatClass {
    /// `config` is the copy of the settings the job took when the entry began and
    /// `format` the output layout negotiated for it; neither is referenced afterwards.
    using Factory = std::unique_ptr<Twriter> (*)(const std::string& path, const TConfig& config,
                                                 const WaveFormatEx& format);
    /// The layout the writer receives for a `source` layout; `formats` is the format list
    /// of codecFormats when the row has one.
    using Negotiation = PcmLayout (*)(const TConfig& config, const PcmLayout& source,
                                      const std::vector<CodecFormatFacts>& formats);
    /// Writes the six tag texts (and pictures) into a finished output; `track` is the
    /// Track text as a number, 0 when it is none. False when the tag writer failed.
    using TagWriter = bool (*)(const std::string& path, const TagFrame& tags, uint32_t track);

    std::string_view className;   // "MP3writer"
    std::string_view extension;   // "mp3", without the dot
    std::string_view saveFilter;  // "MP3 files (*.mp3)|*.mp3"
    Factory create;               // throws WriterError
    std::string_view name;        // "MP3": what messages call the output

    Negotiation negotiate = nullptr;
    const CodecFormatLists* codecFormats = nullptr;
    TagWriter writeTags = nullptr;  // none: outputs of this type get no tags
    /// A setting that must be on as well for outputs of this type to get tags; none: the
    /// tags switch alone decides.
    bool TConfig::*tagSwitch = nullptr;
    /// Whether the type's tag format has room for a picture; none: for every picture.
    bool (*holdsPicture)(const TPicture& picture) = nullptr;

    /// Most channels the writer takes, each in the format's own order for its layout;
    /// a source with more is mixed to stereo or refused.
    int32_t maxChannels = 2;
    /// The writer keeps every sample it is given.
    bool lossless = false;
    /// Frames a lossy output may decode longer or shorter than its input at `rate`:
    /// encoder delay and the padding of its last frame.
    int64_t (*lossyTolerance)(int32_t rate) = nullptr;
    /// Loudness values go into its tags as Opus's R128 gains rather than ReplayGain fields.
    bool r128Gains = false;
    /// For a type no reader of the reader table reads: decodes it for its length.
    DecodedLength (*decodeOutside)(const std::string& path) = nullptr;
    /// Puts a reader of an output of this type at `frame`; false when that reader cannot
    /// start there. None: outputs of this type are always read from their start.
    bool (*startReaderAt)(TDecoder& reader, uint64_t frame) = nullptr;
};

/// Indexed by the output format index (config.codec).
const std::array<OutputFormatClass, kFormatCount>& outputFormatTable();

/// The row of an output format index; null outside the table.
const OutputFormatClass* outputFormatAt(int32_t codec);

/// The row whose file type a path names by its extension (ASCII case ignored); null for
/// a name no output format writes (song.dat, a name without extension).
const OutputFormatClass* outputFormatOf(std::string_view path);

/// Why a source of `channels` channels cannot go to `row` unmixed: "… has 6 channels;
/// MP3 holds two: turn on 'Mix surround to stereo' or pick FLAC, WAV, …", with `source`
/// for "…" and the outputs that hold that many; empty when the row holds them.
std::string surroundRefusal(const OutputFormatClass& row, const std::string& source,
                            int32_t channels);

/// The row of `config.codec` negotiates the layout the writer receives for `source`;
/// outside the table the source's layout is kept.
PcmLayout negotiateLayout(const TConfig& config, const PcmLayout& source,
                          const std::vector<CodecFormatFacts>& formats);

/// The format list of `config.codec`'s row as last built; empty for a row without one.
std::vector<CodecFormatFacts> codecFormatFacts(int32_t codec);

/// Seconds of audio a file holds by its own header, read by the analyser of its
/// extension (the output types and the sources in the same containers); none when no
/// analyser knows the type or the header tells nothing.
std::optional<double> headerDuration(const std::string& path);

/// Seconds a complete file of this type may differ in duration from the audio it was
/// made from: the codec's frame, priming and padding granularity plus rounding.
double durationAllowance(const std::string& path);

}  // namespace sonomorph
