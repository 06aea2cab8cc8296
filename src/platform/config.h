#pragma once
// The program-wide settings record. Field names are the stored value names.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonomorph {

/// Output format index: order of the format box and of the writer table.
enum OutputFormatIndex : int32_t {
    kFormatMP3 = 0,
    kFormatWMA = 1,
    kFormatOGG = 2,
    kFormatWAV = 3,
    kFormatAMR = 4,
    kFormatFLAC = 5,
    kFormatAPE = 6,
    kFormatM4A = 7,
    kFormatOPUS = 8,
    kFormatCount = 9,
};

/// One field as loadconfig found it: its text after loading, and where that came from.
struct LoadedField {
    enum class Origin {
        Default,    // the store held no value of the field's type
        Stored,     // the store held exactly what a save writes for it
        Corrected,  // the store held another form (out of range, a boolean other than 1)
    };
    std::string text;
    Origin origin = Origin::Default;
};
/// Empty: no update server is configured, and no check is made. A stored address stays.
inline constexpr std::string_view kDefaultUpdateUrl = "";
inline constexpr std::string_view kDefaultComponentsUrl =
    "https://www.brindlecap.example/downloads/";
inline constexpr std::string_view kDefaultSiteName = "www.brindlecap.example";
/// The maker's package signing key.
inline constexpr std::string_view kDefaultPublicKey =
    "D7xuflfhVzzEhfzyLtRVGjOjcvZ8mFrlSixXrjJPOwo=";

/// Largest coverartlimit: 16 MiB, what every output's tag format can hold (a FLAC
/// picture block has a 24-bit length).
inline constexpr int32_t kCoverArtLimitMax = 16 << 20;
/// Highest `jobs`: more entries at once than a desktop has cores only multiplies memory.
inline constexpr int32_t kMaxJobs = 64;

struct TConfig {
    std::string path;
    std::string output;
    std::string recent;
    bool samefolder = false;
    int32_t width = -1;
    int32_t height = -1;
    bool openfolder = false;
    std::array<int32_t, 5> col{260, 160, 0, 80, 80};
    int32_t codec = 0;
    int32_t mp3srate = 0;
    int32_t mp3mode = 0;
    int32_t mp3bitrate = 5;
    bool mp3private = false;
    bool mp3original = false;
    bool mp3copyright = false;
    bool mp3crc = false;
    bool mp3vbr = false;
    int32_t wmacodec = 0;
    int32_t wmaformat = 0;
    int32_t oggsrate = 0;
    int32_t oggmode = 0;
    int32_t oggquality = 5;
    int32_t wavsrate = 0;
    int32_t wavmode = 0;
    int32_t wavbps = 2;
    int32_t amrbitrate = 0;
    int32_t amrsamplerate = 1;
    int32_t flacsamplerate = 0;
    int32_t flacmode = 0;
    int32_t flacbps = 0;
    int32_t flaccompression = 5;
    bool flacnonsubset = false;
    int32_t apesamplerate = 0;
    int32_t apemode = 0;
    int32_t apebps = 0;
    int32_t apecompression = 2;
    int32_t aacsamplerate = 0;
    int32_t aacmode = 0;
    int32_t aacbitrate = 4;
    int32_t opusbitrate = 128;    // kbit/s for a stereo pair
    int32_t opusmode = 0;         // 0 VBR, 1 constrained VBR, 2 CBR
    int32_t opuscomplexity = 10;  // 0 fastest to 10 best
    int32_t opusapplication = 0;  // 0 audio, 1 voip, 2 low delay
    bool recurse = false;
    bool askoverwrite = true;
    bool tags = true;
    bool tagsall = true;   // every text field of the source, not only the six common values
    bool coverart = true;  // carry the source's pictures with its tags
    bool wavtags = false;  // WAV outputs get tags too (LIST/INFO and an ID3 chunk)
    /// Bytes; a larger picture is skipped (with a note), never cut short.
    int32_t coverartlimit = kCoverArtLimitMax;
    bool retaindate = false;
    bool keepfolder = false;
    bool verify = false;        // decode each finished output and compare it with its input
    bool skipuptodate = false;  // leave a source alone whose output is not older
    bool downmix = false;       // mix 3 to 8-channel sources down to stereo
    /// Entries converted at once; 0: one per processor core.
    int32_t jobs = 0;

    /// The fields as loaded, in configFields() order; empty for a record that was not
    /// loaded. saveconfig writes only what this process changed since, so values
    /// another process stored meanwhile survive.
    std::vector<LoadedField> loaded;
    // Update check and install-on-demand: where the version file and the component
    // packages are fetched from, the site name shown in the update question, and the
    // maker's Ed25519 key (base64) that every package signature must verify against.
    std::string updateurl{kDefaultUpdateUrl};
    std::string componentsurl{kDefaultComponentsUrl};
    std::string sitename{kDefaultSiteName};
    std::string publickey{kDefaultPublicKey};
    std::string cddrive;   // device or disc image for audio CD tracks; empty: first drive
    bool splitcue = true;  // a FLAC file with an embedded CUE sheet is added as its tracks
    /// Loudness values written into the outputs' tags: 0 none, 1 each track's gain and
    /// peak, 2 also the album's (the files of one folder).
    int32_t replaygain = 0;
    /// Scale each output to the ReplayGain reference loudness, as far as its peak allows.
    bool normalize = false;
    /// Output names from tags ("{albumartist}/{album}/{tracknumber:02} {title}"), below
    /// the folder an output would go to; empty: each output keeps its source's name.
    std::string namepattern;
    bool safenames = false;  // names from the pattern also avoid <>:"\|?*
};

// Index lists shared by several fields. Index 0 of every settings list is
// "Same As Original", so entry k of a settings index is element k - 1 here.
inline constexpr std::array<int32_t, 7> kSampleRatesA{48000, 44100, 32000, 22050,
                                                      16000, 11025, 8000};
inline constexpr std::array<int32_t, 8> kSampleRatesB{96000, 48000, 44100, 32000,
                                                      22050, 16000, 11025, 8000};
inline constexpr std::array<int32_t, 15> kMP3Bitrates{320, 256, 224, 192, 160, 128, 112, 96,
                                                      80,  64,  56,  48,  40,  32,  16};
inline constexpr std::array<int32_t, 15> kAACBitrates{320, 256, 192, 160, 128, 112, 96, 80,
                                                      64,  56,  48,  44,  32,  16,  12};
inline constexpr std::array<int32_t, 5> kWAVWidths{8, 16, 24, 32, 32};
/// Opus bitrate range in kbit/s for a stereo pair.
inline constexpr int32_t kOpusBitrateMin = 6;
inline constexpr int32_t kOpusBitrateMax = 510;
/// AMR bitrates in bit/s; wide band for amrsamplerate 0, narrow band for 1.
inline constexpr std::array<int32_t, 9> kAMRWBBitrates{23850, 23050, 19850, 18250, 15850,
                                                       14250, 12650, 8850,  6600};
inline constexpr std::array<int32_t, 8> kAMRNBBitrates{12200, 10200, 7950, 7400,
                                                       6700,  5900,  5150, 4750};

/// How one field is stored and which values it may take.
struct ConfigField {
    enum class Kind { String, Integer, Boolean };
    std::string_view name;  // value name; "col0".."col4" for the column widths
    Kind kind;
    int32_t min = 0;  // allowed range for integers (inclusive)
    int32_t max = 0;
};

/// Every stored field in declaration order, the five column widths as col0..col4.
const std::vector<ConfigField>& configFields();
/// The field of that name (ASCII case ignored), or null.
const ConfigField* findConfigField(std::string_view name);

/// Text form of a field's value (booleans as 0/1); empty for an unknown name. Names
/// are matched without regard to ASCII case.
std::string configValue(const TConfig& config, std::string_view name);
/// Sets a field from text; false when the name is unknown or the value is not of
/// the field's type or range. `config` is unchanged on failure. Booleans take 0/1 or
/// true/false. A new amrsamplerate brings amrbitrate inside the new rate's list.
bool setConfigValue(TConfig& config, std::string_view name, std::string_view text);

/// Brings every stored index back inside its list so that no caller indexes past one.
void clampConfig(TConfig& config);

/// Key of the settings in the settings store.
inline constexpr std::string_view kSettingsKey = "Software\\Brindlecap\\Sonomorph\\Settings";

/// Fills `config` from the settings store, creating its key when missing. A value
/// that is missing or stored with another type gives the field's default; indexes
/// outside their lists are clamped. Main thread, once at start.
void loadconfig(TConfig& config);
void loadconfig(TConfig& config, const std::string& storeFile);

/// Writes into the settings store, when its key exists, the fields changed since
/// `config` was loaded (every field for a record that was not loaded); a field that
/// was missing from the store is filled with its value unless another process stored
/// one meanwhile. After a save the record counts as loaded with its current values.
/// False when nothing was written. Main thread, once at close.
bool saveconfig(TConfig& config);
bool saveconfig(TConfig& config, const std::string& storeFile);

}  // namespace sonomorph
